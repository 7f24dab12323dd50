/*
 * Turns an appearance choice into concrete colours, fonts and tinted pictures for widgets. A theme
 * is resolved to a Colors value, asking the stored desktop scheme or the application palette when
 * it is the system one; apply() then sets that as a QPalette on a root widget and recolours the
 * descendants that carry a role. Pictures take a separate path: a symbol is looked up in the icon
 * theme, falls back to a bundled SVG, is painted, tinted and kept in a cache. The desktop scheme,
 * the icon-theme switch and the pixmap cache are process-wide state without locking. Fonts and
 * palettes start from QGuiApplication, so it must exist before they are requested.
 */
#include "ui/Theme.h"

#include "core/Logging.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <cmath>

using namespace Qt::StringLiterals;

// Q_INIT_RESOURCE must be used outside any namespace.
static void initUiResources()
{
    Q_INIT_RESOURCE(ui);
}

namespace Theme {

namespace {

// The dynamic property that carries a role from setRole() to role(); both must use the same key.
constexpr const char *kRoleProperty = "vantelo.role";

QColor rgb(int r, int g, int b) { return QColor(r, g, b); }

} // namespace

// The control colour has no role, so it is reached through the field alone. The final return
// covers a value outside the enum, which is possible because role() casts a stored integer.
QColor Colors::color(Role role) const
{
    switch (role) {
    case Role::text: return text;
    case Role::secondary: return secondary;
    case Role::tertiary: return tertiary;
    case Role::accent: return accent;
    case Role::red: return red;
    case Role::green: return green;
    case Role::orange: return orange;
    case Role::textBackground: return textBackground;
    case Role::separator: return separator;
    }
    return text;
}

// The label colours are macOS's translucent label colours (85 %, 50 %, 30 % of black or white)
// flattened onto the panel's background, so text, icons and lines need no blending. Green and
// orange are a shade deeper than macOS's on the light palette, which are hard to read as text on
// white.
Colors lightColors()
{
    Colors c;
    // Black at 85 % over white leaves 15 % of 255, about 38, which is 0x26.
    c.text = rgb(0x26, 0x26, 0x26);
    c.secondary = rgb(0x80, 0x80, 0x80);
    c.tertiary = rgb(0xAB, 0xAB, 0xAB);
    c.accent = rgb(0x00, 0x7A, 0xFF);
    c.red = rgb(0xFF, 0x3B, 0x30);
    c.green = rgb(0x24, 0xA1, 0x48);
    c.orange = rgb(0xF0, 0x8A, 0x00);
    c.textBackground = rgb(0xFF, 0xFF, 0xFF);
    c.separator = rgb(0xE1, 0xE1, 0xE1);
    c.control = rgb(0xF4, 0xF4, 0xF5);
    c.dark = false;
    return c;
}

Colors darkColors()
{
    Colors c;
    // White at 85 % over the 0x1E background gives 0.85 × 255 + 0.15 × 30, about 221, which is
    // 0xDD.
    c.text = rgb(0xDD, 0xDD, 0xDD);
    c.secondary = rgb(0x9A, 0x9A, 0x9A);
    c.tertiary = rgb(0x6E, 0x6E, 0x6E);
    c.accent = rgb(0x0A, 0x84, 0xFF);
    c.red = rgb(0xFF, 0x45, 0x3A);
    c.green = rgb(0x32, 0xD7, 0x4B);
    c.orange = rgb(0xFF, 0x9F, 0x0A);
    c.textBackground = rgb(0x1E, 0x1E, 0x1E);
    c.separator = rgb(0x3A, 0x3A, 0x3A);
    c.control = rgb(0x3A, 0x3A, 0x3C);
    c.dark = true;
    return c;
}

// Compares the two active colours by HSL lightness, 0 to 255, so no fixed threshold is needed.
// Equal lightness counts as light.
bool systemPrefersDark(const QPalette &desktop)
{
    const QColor window = desktop.color(QPalette::Active, QPalette::Window);
    const QColor text = desktop.color(QPalette::Active, QPalette::WindowText);
    // Dark when the text is lighter than the window it is drawn on.
    return text.lightness() > window.lightness();
}

namespace {
DesktopScheme &desktopSchemeValue()
{
    // A local static is initialised at first use, so the setter may run before anything has asked
    // for the scheme.
    static DesktopScheme scheme = DesktopScheme::unknown;
    return scheme;
}
} // namespace

// Stores the value and nothing more: widgets already coloured keep their palette until colors() is
// resolved and applied again.
void setDesktopScheme(DesktopScheme scheme)
{
    desktopSchemeValue() = scheme;
}

DesktopScheme desktopScheme()
{
    return desktopSchemeValue();
}

bool systemPrefersDark()
{
    switch (desktopScheme()) {
    case DesktopScheme::dark: return true;
    case DesktopScheme::light: return false;
    case DesktopScheme::unknown: break;
    }
    return systemPrefersDark(QGuiApplication::palette());
}

Colors colors(AppTheme theme)
{
    switch (theme) {
    case AppTheme::light: return lightColors();
    case AppTheme::dark: return darkColors();
    case AppTheme::system: break;
    }
    return systemPrefersDark() ? darkColors() : lightColors();
}

QPalette qpalette(const Colors &c)
{
    // The two-colour constructor derives Light, Midlight, Mid, Dark and Shadow from the button
    // colour; the style draws the default buttons' bevels with them.
    QPalette p(c.control, c.textBackground);
    // Each group is filled explicitly. Active and Inactive get equal colours, so the panel does
    // not change when its window loses focus; Disabled differs in its text and highlight, which
    // drop to the tertiary colour.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, c.textBackground);
        p.setColor(group, QPalette::Base, c.textBackground);
        p.setColor(group, QPalette::AlternateBase, c.control);
        p.setColor(group, QPalette::Button, c.control);
        p.setColor(group, QPalette::WindowText, disabled ? c.tertiary : c.text);
        p.setColor(group, QPalette::Text, disabled ? c.tertiary : c.text);
        p.setColor(group, QPalette::ButtonText, disabled ? c.tertiary : c.text);
        p.setColor(group, QPalette::BrightText, c.dark ? QColor(Qt::black) : QColor(Qt::white));
        p.setColor(group, QPalette::PlaceholderText, c.tertiary);
        p.setColor(group, QPalette::Highlight, disabled ? c.tertiary : c.accent);
        p.setColor(group, QPalette::HighlightedText, QColor(Qt::white));
        p.setColor(group, QPalette::Link, c.accent);
        p.setColor(group, QPalette::LinkVisited, c.accent);
        p.setColor(group, QPalette::ToolTipBase, c.dark ? rgb(0x2C, 0x2C, 0x2E) : rgb(0xFA, 0xFA, 0xFA));
        p.setColor(group, QPalette::ToolTipText, c.text);
    }
    return p;
}

// Records the mark without touching the palette. The colour appears when apply() or applyRoles()
// next covers this widget.
void setRole(QWidget *widget, Role role)
{
    widget->setProperty(kRoleProperty, static_cast<int>(role));
}

std::optional<Role> role(const QWidget *widget)
{
    const QVariant value = widget->property(kRoleProperty);
    // An unset property gives an invalid variant. Testing for that, not for zero, keeps an
    // unmarked widget apart from one marked Role::text, whose stored value is 0.
    if (!value.isValid())
        return std::nullopt;
    return static_cast<Role>(value.toInt());
}

namespace {
void applyRole(QWidget *widget, const Colors &colors)
{
    const auto r = role(widget);
    if (!r)
        return;
    const QColor color = colors.color(*r);
    // Only these roles are set on the widget; the rest keeps following its parent.
    QPalette p;
    p.setResolveMask(0);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::WindowText, color);
        p.setColor(group, QPalette::Text, color);
        p.setColor(group, QPalette::ButtonText, color);
    }
    // A disabled widget loses its semantic colour: a red label and a green one both turn tertiary.
    for (QPalette::ColorRole pr : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, pr, colors.tertiary);
    widget->setPalette(p);
}
} // namespace

void applyRoles(QWidget *subtree, const Colors &colors)
{
    applyRole(subtree, colors);
    // The search is recursive by default, so nested widgets are reached without calling
    // applyRoles() on each level.
    const auto children = subtree->findChildren<QWidget *>();
    for (QWidget *child : children)
        applyRole(child, colors);
}

void apply(QWidget *root, const Colors &colors)
{
    root->setPalette(qpalette(colors));
    // A child widget does not paint its own background by default; this makes the root fill itself
    // with the palette's Window colour, set just above.
    root->setAutoFillBackground(true);
    applyRoles(root, colors);
}

// ---- text styles -------------------------------------------------------------------------

int pointSize(TextStyle style)
{
    switch (style) {
    case TextStyle::caption2: return 10;
    case TextStyle::caption: return 11;
    case TextStyle::callout: return 12;
    case TextStyle::subheadline: return 12;
    case TextStyle::body: return 13;
    case TextStyle::headline: return 13;
    case TextStyle::total: return 30;
    }
    return 13;
}

QFont::Weight defaultWeight(TextStyle style)
{
    switch (style) {
    case TextStyle::headline:
    case TextStyle::total:
        return QFont::DemiBold;
    default:
        return QFont::Normal;
    }
}

// Compares "1" to "9" with the advance of "0" and stops at the first mismatch. The answer holds
// for the size and weight of the font passed in.
bool hasTabularDigits(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(digit)), zero))
            return false;
    }
    return true;
}

QString digitsFamily()
{
    QFont system = QGuiApplication::font();
    system.setPixelSize(13);
    // QFontInfo reports the family really matched, which may differ from the requested name when
    // that is an alias such as a generic sans.
    if (hasTabularDigits(system))
        return QFontInfo(system).family();
    const QString dejaVu = u"DejaVu Sans"_s;
    if (QFontDatabase::hasFamily(dejaVu))
        return dejaVu;
    return QFontInfo(system).family();
}

QFont font(TextStyle style, QFont::Weight weight, bool monospacedDigits)
{
    QFont f = QGuiApplication::font();
    if (monospacedDigits) {
        // Measured once, at the first request for such digits, and kept for the life of the
        // process; later calls reuse the name without measuring again.
        static const QString family = digitsFamily();
        f.setFamilies({family});
    }
    f.setPixelSize(pointSize(style));
    f.setWeight(weight);
    return f;
}

QFont font(TextStyle style)
{
    return font(style, defaultWeight(style));
}

// ---- symbols -----------------------------------------------------------------------------

QStringList themeNames(Symbol symbol)
{
    switch (symbol) {
    // Chosen by their pictures in Adwaita and Breeze: "applications-engineering" and
    // "preferences-system" are not a hammer and a gear in Adwaita, "dialog-information" is a
    // light bulb there.
    case Symbol::hammer: return {u"tools"_s};
    case Symbol::key: return {u"dialog-password"_s};
    case Symbol::exclamationmarkTriangle: return {u"dialog-warning"_s};
    // The order matters: sourceIcon() takes the first name the theme has, so the second is a
    // substitute for themes lacking the first.
    case Symbol::gearshape: return {u"configure"_s, u"emblem-system"_s};
    case Symbol::arrowClockwise: return {u"view-refresh"_s};
    case Symbol::power: return {u"system-shutdown"_s, u"application-exit"_s};
    case Symbol::chart: return {u"office-chart-line"_s, u"office-chart-area"_s};
    case Symbol::chevronLeft: return {u"go-previous"_s};
    case Symbol::infoCircle: return {u"help-about"_s};
    case Symbol::checkmarkCircleFill: return {u"emblem-default"_s};
    }
    return {};
}

QString fallbackPath(Symbol symbol)
{
    const auto path = [](const char *name) -> QString { return u":/vantelo/icons/"_s + QLatin1String(name) + u".svg"_s; };
    switch (symbol) {
    case Symbol::hammer: return path("hammer");
    case Symbol::key: return path("key");
    case Symbol::exclamationmarkTriangle: return path("exclamationmark-triangle");
    case Symbol::gearshape: return path("gearshape");
    case Symbol::arrowClockwise: return path("arrow-clockwise");
    case Symbol::power: return path("power");
    case Symbol::chart: return path("chart");
    case Symbol::chevronLeft: return path("chevron-left");
    case Symbol::infoCircle: return path("info-circle");
    case Symbol::checkmarkCircleFill: return path("checkmark-circle-fill");
    }
    return {};
}

namespace {
bool &useThemeIconsFlag()
{
    static bool use = true;
    return use;
}

// Holds finished, tinted pictures. QPixmap belongs to the GUI thread, and so does this table.
QHash<QString, QPixmap> &pixmapCache()
{
    static QHash<QString, QPixmap> cache;
    return cache;
}
} // namespace

void setUseThemeIcons(bool use)
{
    useThemeIconsFlag() = use;
    // Pictures drawn from the previous source are dropped, so the next request draws from the
    // chosen one.
    pixmapCache().clear();
}

bool useThemeIcons()
{
    return useThemeIconsFlag();
}

QIcon sourceIcon(Symbol symbol)
{
    // Must precede the lookup below: until the resource is registered, neither the existence check
    // nor the icon can find the SVG.
    ensureResources();
    if (useThemeIcons() && !QIcon::themeName().isEmpty()) {
        // For the gear this tries "configure-symbolic", then "emblem-system-symbolic", then leaves
        // the loop for the bundled SVG. A theme that has just the plain, coloured form of a name
        // counts as not having it.
        for (const QString &name : themeNames(symbol)) {
            const QString symbolic = name + u"-symbolic"_s;
            if (QIcon::hasThemeIcon(symbolic)) {
                qCDebug(lcUi) << "symbol" << int(symbol) << "from the icon theme" << QIcon::themeName() << symbolic;
                return QIcon::fromTheme(symbolic);
            }
        }
    }
    const QString fallback = fallbackPath(symbol);
    // A missing file is logged but not fatal: the returned icon paints nothing, and pixmap() then
    // yields a transparent picture.
    if (!QFileInfo::exists(fallback))
        qCWarning(lcUi) << "the built-in picture of symbol" << int(symbol) << "is missing:" << fallback;
    return QIcon(fallback);
}

QPixmap pixmap(Symbol symbol, const QColor &tint, int size, qreal devicePixelRatio)
{
    // Everything that affects the pixels is in the key, so a new tint, screen scale or icon theme
    // misses the cache. Symbol::key in opaque 0x007AFF at size 16 and ratio 2 gives
    // "1/#ff007aff/16/2/" plus the theme name, or nothing after the last slash when theme icons
    // are off.
    const QString key = QString::number(int(symbol)) + u'/' + tint.name(QColor::HexArgb) + u'/'
        + QString::number(size) + u'/' + QString::number(devicePixelRatio) + u'/'
        + (useThemeIcons() ? QIcon::themeName() : QString());
    auto &cache = pixmapCache();
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;

    // Size 16 at ratio 1.5 gives 24 device pixels. The lower bound of 1 keeps the image valid for
    // a zero size, as a painter cannot open an empty one.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is converted below.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Drawn at the device-pixel size, so the SVG is rasterised sharp at that size.
        sourceIcon(symbol).paint(&painter, QRect(0, 0, pixels, pixels));
        // SourceIn keeps the alpha already drawn and replaces the colour. An edge pixel half
        // covered by the icon becomes the tint at half strength, and transparent pixels stay
        // transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), tint);
    }
    QPixmap result = QPixmap::fromImage(image);
    // Makes a 32-pixel picture at ratio 2 occupy 16 units in the layout instead of 32.
    result.setDevicePixelRatio(devicePixelRatio);
    // Bounds the table: the insertion after 257 entries starts it afresh. Pixmaps already handed
    // out are unaffected, being implicitly shared values.
    if (cache.size() > 256)
        cache.clear();
    cache.insert(key, result);
    return result;
}

// The tint is fixed in both pixmaps, so a colour change needs a new icon. Qt picks the pixmap that
// suits the screen's ratio.
QIcon icon(Symbol symbol, const QColor &tint, int size)
{
    QIcon result;
    result.addPixmap(pixmap(symbol, tint, size, 1.0));
    result.addPixmap(pixmap(symbol, tint, size, 2.0));
    return result;
}

void ensureResources()
{
    static const bool done = [] {
        initUiResources();
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace Theme
