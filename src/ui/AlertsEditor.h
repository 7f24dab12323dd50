#pragma once

#include "announcements/Alerts.h"

#include <QList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace Ui {
class ElidingLabel;
class MenuPicker;
} // namespace Ui

// The alert rules in the settings panel: one row per stored rule (a switch that turns it on or
// off, titled with what it watches, and a remove button), then a new rule's kind and value with
// an Add button. Every change is stored at once; the stored rules are read afresh for each one,
// so the armed states the running program keeps meanwhile are never overwritten with old ones.
// A value that cannot be taken (empty, not a number, a negative amount, a percentage over 1 000)
// is said under the field and nothing is stored.
//
// Return in the value field adds the rule (it does not reach the panel's Save). Object names:
// "alertRules" (one "alertRow" per rule, property "ruleId", with "alertSwitch" and
// "removeAlertButton"), "noAlertsNote", "alertKindPicker", "alertValueField", "addAlertButton",
// "alertError".
class AlertsEditor : public QWidget
{
    Q_OBJECT
public:
    explicit AlertsEditor(QWidget *parent = nullptr);

    // The texts in the current language and the stored rules; amounts masked when `hideAmounts`.
    void redraw(bool hideAmounts);

    // Takes the kind and the value as the fields hold them; false (and the error shown) when
    // the value cannot be taken.
    bool addRule();
    void setRuleOn(const QString &id, bool on);
    void removeRule(const QString &id);

signals:
    // Rows came or went: the panel fits its height again.
    void sizeChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showRules();
    void showError(const QString &text);

    bool m_hideAmounts = false;
    QWidget *m_rows;
    QVBoxLayout *m_rowsLayout;
    Ui::ElidingLabel *m_empty;
    Ui::MenuPicker *m_kind;
    QLineEdit *m_value;
    QPushButton *m_add;
    Ui::ElidingLabel *m_error;
};
