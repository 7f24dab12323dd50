#pragma once

#include "core/Localization.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QStringList>

#include <optional>

class QWidget;

// The popover's look: the semantic colours in a light and a dark palette of our own, the named
// text styles, and the symbols (freedesktop icon names with our own monochrome SVG fallbacks).
//
// Colours reach the widgets in two ways. Theme::apply() gives the root widget a whole QPalette
// (Window/Base = text background, WindowText/Text/ButtonText = text colour, Highlight = accent,
// ...), which every child inherits. A widget drawn in another semantic colour is marked with
// Theme::setRole(); apply() and applyRoles() set that colour as the widget's WindowText and Text.
// Symbols are tinted with the widget's WindowText (ButtonText for buttons) when they are drawn,
// so they follow a palette change without being rebuilt.
namespace Theme {

// The semantic colours plus the divider's separator colour.
enum class Role { text, secondary, tertiary, accent, red, green, orange, textBackground, separator };

struct Colors {
    QColor text;            // primary label colour
    QColor secondary;       // dimmed label colour
    QColor tertiary;        // more dimmed label colour
    QColor accent;
    QColor red;
    QColor green;
    QColor orange;
    QColor textBackground;  // the panel's background
    QColor separator;       // divider lines
    QColor control;         // button faces (chrome of the default buttons)
    bool dark = false;

    QColor color(Role role) const;
    bool operator==(const Colors &) const = default;
};

// Our palettes, close to the familiar macOS values (labels as opaque tints over the background).
Colors lightColors();
Colors darkColors();

// The desktop's stated preference (the desktop portal's colour scheme); `unknown` until one is
// known and when the desktop states none. Set by the program as the desktop tells it.
enum class DesktopScheme { unknown, dark, light };
void setDesktopScheme(DesktopScheme scheme);
DesktopScheme desktopScheme();

// Whether the desktop's appearance is dark: the desktop's stated preference when it has one;
// otherwise (Qt 6.4 has no colour-scheme hint) whether the application palette's text is
// lighter than its window colour.
bool systemPrefersDark();
bool systemPrefersDark(const QPalette &desktopPalette);
// The palette for an appearance choice: `system` follows systemPrefersDark().
Colors colors(AppTheme theme);
// A full QPalette built from our colours (the default buttons, fields and focus frames use it).
QPalette qpalette(const Colors &colors);

// Marks `widget` to be drawn in the semantic colour `role` (see apply()).
void setRole(QWidget *widget, Role role);
std::optional<Role> role(const QWidget *widget);
// Gives `root` the palette of `colors` and every descendant marked with a role its colour.
void apply(QWidget *root, const Colors &colors);
// Only the marked widgets of `subtree` (and `subtree` itself): for pieces added after apply().
void applyRoles(QWidget *subtree, const Colors &colors);

// ---- text styles -------------------------------------------------------------------------

enum class TextStyle { caption2, caption, callout, subheadline, body, headline, total };

// The size of a style in design points: caption 2 = 10, caption = 11, callout = 12,
// subheadline = 12, body = 13, headline = 13, the portfolio total = 30. One design point is one
// device-independent pixel (as on macOS), so the styles keep their proportion to the 340-wide
// panel whatever the desktop's font DPI is.
int pointSize(TextStyle style);
// The style's usual weight: semibold for headline and total, regular otherwise.
QFont::Weight defaultWeight(TextStyle style);
// The font of a style in the application's (system) family, or in a family whose digits all
// have the same advance when `monospacedDigits` is set (Qt 6.4 has no font-feature API for
// tabular figures).
QFont font(TextStyle style, QFont::Weight weight, bool monospacedDigits = false);
QFont font(TextStyle style);
// The family used for monospaced digits: the system family when its digits are tabular, else
// DejaVu Sans (whose digits are), else the system family.
QString digitsFamily();
// Whether "0" to "9" all have the same advance in `font`.
bool hasTabularDigits(const QFont &font);

// ---- symbols -----------------------------------------------------------------------------

// The symbols the panel uses.
enum class Symbol {
    hammer,                 // "hammer"
    key,                    // "key"
    exclamationmarkTriangle,// "exclamationmark.triangle"
    gearshape,              // "gearshape"
    arrowClockwise,         // "arrow.clockwise"
    power,                  // "power"
    chart,                  // the status item's chart symbol
    chevronLeft,            // "chevron.left"
    infoCircle,             // "info.circle"
    checkmarkCircleFill,    // "checkmark.circle.fill"
};

// Freedesktop icon names for a symbol, most fitting first (looked up in their "-symbolic" form,
// since the icon is tinted: a monochrome icon is what tinting expects).
QStringList themeNames(Symbol symbol);
// Our own SVG in the Qt resource, used when the icon theme has none of the names.
QString fallbackPath(Symbol symbol);
// Whether symbols are looked up in the desktop's icon theme at all (default true). Off, every
// symbol is our SVG: deterministic pictures (screenshot mode, tests).
void setUseThemeIcons(bool use);
bool useThemeIcons();
// The untinted source icon: the theme's symbolic icon or our fallback.
QIcon sourceIcon(Symbol symbol);
// The symbol as a pixmap of `size` × `size` device-independent pixels, every pixel tinted `tint`.
QPixmap pixmap(Symbol symbol, const QColor &tint, int size, qreal devicePixelRatio);
// The symbol tinted `tint`, with pixmaps at device-pixel ratios 1 and 2.
QIcon icon(Symbol symbol, const QColor &tint, int size = 16);

// Registers the Qt resource with the fallback icons (a static library needs Q_INIT_RESOURCE).
// Idempotent; called by everything here that reads the resource.
void ensureResources();

} // namespace Theme
