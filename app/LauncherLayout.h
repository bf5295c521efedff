// The launcher window's layout, kept in dialog units as it was designed ("MS
// Shell Dlg" 8 pt at 96 DPI: 4 horizontal units are 6 pixels and 8 vertical
// units 13 pixels), and turned into pixels the way dialog managers do it: each
// edge converted on its own and rounded to the nearest pixel.
#pragma once

namespace zarn {

struct DialogUnitRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

constexpr int DialogUnitsToPixelsX(int units) { return (units * 6 + 2) / 4; }
constexpr int DialogUnitsToPixelsY(int units) { return (units * 13 + 4) / 8; }

constexpr PixelRect ToPixels(DialogUnitRect rect) {
    const int left = DialogUnitsToPixelsX(rect.x);
    const int top = DialogUnitsToPixelsY(rect.y);
    return {left, top, DialogUnitsToPixelsX(rect.x + rect.width) - left,
            DialogUnitsToPixelsY(rect.y + rect.height) - top};
}

inline constexpr DialogUnitRect kLauncherDialog{0, 0, 534, 332};
inline constexpr DialogUnitRect kNewsPaneRect{5, 86, 521, 164};
inline constexpr DialogUnitRect kBackgroundRect{0, 0, 533, 288};
inline constexpr DialogUnitRect kCancelButtonRect{228, 299, 78, 23};
inline constexpr DialogUnitRect kProgressRect{8, 256, 517, 18};
inline constexpr DialogUnitRect kStatusRect{73, 281, 390, 13};

static_assert(ToPixels(kLauncherDialog) == PixelRect{0, 0, 801, 540});
static_assert(ToPixels(kCancelButtonRect) == PixelRect{342, 486, 117, 37});

}  // namespace zarn
