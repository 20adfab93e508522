// Our icons load from the resources by name, at the sizes the windows use and sharp at a
// scale factor of 2 (drawn from the SVG at 64 x 64, not a 32 x 32 picture blown up).
#include <gtest/gtest.h>
#include <gtkmm/icontheme.h>

#include <cstddef>
#include <string>

#include "ui/Icons.h"

namespace {

struct Rgb {
    int red;
    int green;
    int blue;
};

Rgb PixelAt(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf, int x, int y) {
    const guint8* const p = pixbuf->get_pixels() +
                            static_cast<std::ptrdiff_t>(y) * pixbuf->get_rowstride() +
                            static_cast<std::ptrdiff_t>(x) * pixbuf->get_n_channels();
    return {p[0], p[1], p[2]};
}

struct IconCase {
    const char* name;
    // A point of the 64 x 64 drawing inside the coloured body, and that body's colour.
    int x;
    int y;
    Rgb body;
};

class IconTest : public testing::TestWithParam<IconCase> {
  protected:
    void SetUp() override { Windows::RegisterIcons(); }
};

TEST_P(IconTest, LoadsAtItsSizesAndScaleTwo) {
    const IconCase& param = GetParam();
    const Glib::RefPtr<Gtk::IconTheme> theme = Gtk::IconTheme::get_default();
    ASSERT_TRUE(theme->has_icon(param.name));
    for (const int size : {16, 32}) {
        const Glib::RefPtr<Gdk::Pixbuf> icon =
            theme->load_icon(param.name, size, Gtk::ICON_LOOKUP_FORCE_SIZE);
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->get_width(), size);
        EXPECT_EQ(icon->get_height(), size);
    }
    const Glib::RefPtr<Gdk::Pixbuf> doubled = Glib::wrap(gtk_icon_theme_load_icon_for_scale(
        theme->gobj(), param.name, 32, 2, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr));
    ASSERT_TRUE(doubled);
    ASSERT_EQ(doubled->get_width(), 64);
    const Rgb pixel = PixelAt(doubled, param.x, param.y);
    EXPECT_NEAR(pixel.red, param.body.red, 12) << param.name;
    EXPECT_NEAR(pixel.green, param.body.green, 12) << param.name;
    EXPECT_NEAR(pixel.blue, param.body.blue, 12) << param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Icons, IconTest,
    testing::Values(IconCase{Windows::kPassedIcon, 32, 8, {0x2e, 0x9e, 0x44}},
                    IconCase{Windows::kFailedIcon, 32, 8, {0xd3, 0x2f, 0x2f}},
                    IconCase{Windows::kNotApplicableIcon, 18, 53, {0xf7, 0xc3, 0x25}},
                    IconCase{Windows::kApplicationIcon, 35, 16, {0x3d, 0x85, 0xd6}},
                    IconCase{Windows::kConnectIcon, 30, 24, {0xd3, 0x2f, 0x2f}}),
    [](const testing::TestParamInfo<IconCase>& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            if (c == '-') {
                c = '_';
            }
        }
        return name;
    });

}  // namespace
