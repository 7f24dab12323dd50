/*
 * Builds a panel that lists the stored alert rules and lets the user add, switch or remove them.
 * The constructor creates the widgets with no wording, so redraw() has to run before the panel is
 * readable; it also fills the list through showRules(). The panel holds no rule list of its own:
 * each edit reads Alerts::stored(), changes that copy and hands the whole list back to
 * Alerts::store(). Adding and removing then rebuild the rows. sizeChanged() tells the owner that
 * the rows or the error note may need a different height.
 */
#include "ui/AlertsEditor.h"

#include "core/Localization.h"
#include "ui/SettingsWidgets.h"
#include "ui/Theme.h"
#include "ui/Widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using Theme::Role;
using Theme::TextStyle;

namespace {

constexpr int kRowSpacing = 6;

} // namespace

AlertsEditor::AlertsEditor(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"alertsEditor"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kRowSpacing);

    m_rows = new QWidget(this);
    m_rows->setObjectName(u"alertRules"_s);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(kRowSpacing);
    layout->addWidget(m_rows);

    m_empty = Ui::makeNote(this, u"noAlertsNote"_s);
    layout->addWidget(m_empty);

    m_kind = Ui::makePicker(this, u"alertKindPicker"_s);
    // Only the raw value is stored here, as item data; redraw() sets the visible title, so a
    // language change leaves the selection alone.
    for (Alerts::Kind kind : Alerts::allKinds)
        m_kind->addItem(QString(), Alerts::rawValue(kind));
    // A new kind asks for a new value: an error about the old one no longer applies.
    connect(m_kind, &QComboBox::activated, this, [this] { showError(QString()); });
    layout->addWidget(m_kind);

    auto *addRow = new QWidget(this);
    addRow->setObjectName(u"alertAddRow"_s);
    auto *addLayout = new QHBoxLayout(addRow);
    addLayout->setContentsMargins(0, 0, 0, 0);
    addLayout->setSpacing(8);
    m_value = Ui::makeField(addRow, u"alertValueField"_s, Theme::font(TextStyle::body));
    m_value->installEventFilter(this);
    // textEdited fires for the user's typing but not for clear(), which is why addRule() takes the
    // error away itself.
    connect(m_value, &QLineEdit::textEdited, this, [this] { showError(QString()); });
    addLayout->addWidget(m_value, 1);
    m_add = Ui::makeButton(addRow, u"addAlertButton"_s);
    // Return stays the panel's Save elsewhere; in the value field it adds (see eventFilter).
    m_add->setAutoDefault(false);
    connect(m_add, &QPushButton::clicked, this, &AlertsEditor::addRule);
    addLayout->addWidget(m_add);
    layout->addWidget(addRow);

    m_error = Ui::makeNote(this, u"alertError"_s);
    Theme::setRole(m_error, Role::red);
    m_error->hide();
    layout->addWidget(m_error);
}

void AlertsEditor::redraw(bool hideAmounts)
{
    // Kept because adding or removing a rule rebuilds the rows later, without a new call to
    // redraw().
    m_hideAmounts = hideAmounts;
    m_empty->setText(L10n::t(u"Правил пока нет. Оповещение приходит уведомлением и голосом."_s,
                             u"No rules yet. An alert arrives as a notification and by voice."_s));
    for (int i = 0; i < m_kind->count(); ++i) {
        if (const auto kind = Alerts::kindFromRaw(m_kind->itemData(i).toString()))
            m_kind->setItemText(i, Alerts::kindTitle(*kind));
    }
    m_kind->setAccessibleName(L10n::t(u"Условие"_s, u"Condition"_s));
    m_value->setPlaceholderText(L10n::t(u"Значение"_s, u"Value"_s));
    m_value->setAccessibleName(m_value->placeholderText());
    m_add->setText(L10n::t(u"Добавить"_s, u"Add"_s));
    showRules();
}

// Rebuilds every row from the stored rules. Titles are fixed when a row is made, so a change of
// language or of m_hideAmounts reaches them only through here.
void AlertsEditor::showRules()
{
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        if (QWidget *row = item->widget()) {
            // Gone from the panel at once; deleted later, since its own button may be what
            // is being handled now.
            row->hide();
            row->setParent(nullptr);
            row->deleteLater();
        }
        // takeAt() hands over the layout item, which does not own its widget, so the two are
        // disposed of separately.
        delete item;
    }
    const QList<Alerts::Rule> rules = Alerts::stored();
    for (const Alerts::Rule &rule : rules) {
        auto *row = new QWidget(m_rows);
        row->setObjectName(u"alertRow"_s);
        row->setProperty("ruleId", rule.id);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(8);

        auto *toggle = new Ui::Switch(row);
        toggle->setObjectName(u"alertSwitch"_s);
        toggle->setText(Alerts::title(rule, m_hideAmounts));
        toggle->setChecked(rule.on);
        // A rule this version cannot read is shown, kept and removable, never changed.
        toggle->setEnabled(rule.kind.has_value());
        // Copied for the lambdas: `rule` refers into a local list that is gone by the time a
        // button is clicked.
        const QString id = rule.id;
        connect(toggle, &QAbstractButton::clicked, this, [this, id](bool on) { setRuleOn(id, on); });
        rowLayout->addWidget(toggle, 1);

        auto *remove = new QToolButton(row);
        remove->setObjectName(u"removeAlertButton"_s);
        remove->setText(u"✕"_s);
        remove->setAutoRaise(true);
        remove->setFocusPolicy(Qt::StrongFocus);
        const QString removeText = L10n::t(u"Удалить правило"_s, u"Remove rule"_s);
        remove->setToolTip(removeText);
        remove->setAccessibleName(removeText);
        connect(remove, &QToolButton::clicked, this, [this, id] { removeRule(id); });
        rowLayout->addWidget(remove, 0, Qt::AlignVCenter);

        m_rowsLayout->addWidget(row);
    }
    m_rows->setVisible(!rules.isEmpty());
    m_empty->setVisible(rules.isEmpty());
    emit sizeChanged();
}

void AlertsEditor::showError(const QString &text)
{
    // Typing calls this with "" on each keystroke; when the note is already empty and hidden,
    // nothing is emitted. isVisibleTo(this) gives the note's own state even while the whole panel
    // is hidden.
    if (m_error->text() == text && m_error->isVisibleTo(this) == !text.isEmpty())
        return;
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
    emit sizeChanged();
}

// Returns true only when a rule was stored. A value that does not parse stays in the field for
// correction, with the parser's message below it.
bool AlertsEditor::addRule()
{
    const std::optional<Alerts::Kind> kind = Alerts::kindFromRaw(m_kind->currentData().toString());
    if (!kind)
        return false;
    const Alerts::Input input = Alerts::parseValue(*kind, m_value->text());
    if (!input.value) {
        showError(input.error);
        return false;
    }
    QList<Alerts::Rule> rules = Alerts::stored();
    rules.append(Alerts::Rule::make(*kind, *input.value));
    Alerts::store(rules);
    m_value->clear();
    showError(QString());
    showRules();
    return true;
}

// The rows are not rebuilt, since the clicked switch already shows `on`. An id no longer in the
// list changes nothing.
void AlertsEditor::setRuleOn(const QString &id, bool on)
{
    QList<Alerts::Rule> rules = Alerts::stored();
    for (Alerts::Rule &rule : rules) {
        if (rule.id == id && rule.kind)
            rule.on = on;
    }
    Alerts::store(rules);
}

void AlertsEditor::removeRule(const QString &id)
{
    QList<Alerts::Rule> rules = Alerts::stored();
    // Matches by id alone, so a rule without a readable kind can be removed too.
    rules.removeIf([&id](const Alerts::Rule &rule) { return rule.id == id; });
    Alerts::store(rules);
    showRules();
}

bool AlertsEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_value && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            addRule();
            // Consumed even when addRule() refused the value; otherwise the key would go on to the
            // field and could trigger the surrounding panel's default button.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
