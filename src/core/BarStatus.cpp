#include "core/BarStatus.h"

#include "core/Format.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {

// waybar shows a custom module's text and tooltip as Pango markup (unless the module sets
// "escape"): "&", "<" and ">" in an account's name or an error page would make it drop them.
QString markupEscaped(QString text)
{
    text.replace(u'&', u"&amp;"_s);
    text.replace(u'<', u"&lt;"_s);
    text.replace(u'>', u"&gt;"_s);
    return text;
}

} // namespace

QString BarStatus::line(LineFormat format) const
{
    if (format == LineFormat::plain)
        return title;
    const QJsonObject object{
        {u"text"_s, markupEscaped(title)}, {u"tooltip"_s, markupEscaped(tooltip)}, {u"class"_s, cssClass}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString BarStatus::titleFor(std::optional<double> total, bool failed, bool hideAmounts)
{
    if (total)
        return hideAmounts ? Format::hiddenRub() : Format::rubShort(*total);
    return failed ? u"⚠"_s : u"…"_s;
}
