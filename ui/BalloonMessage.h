// A balloon message: a small bubble pointing at a control, with an icon, a bold title, a
// text and a close button. Every input problem and out-of-band warning of Velmora's windows
// is shown this way:
//
//     Windows::BalloonMessage::Launch("No Dropbox Folder",
//         "Please specify the full path to your Dropbox folder.", &_dropboxFolderEdit,
//         Windows::BalloonMessage::Icon::Warning, 10000);
//
// The balloon points at one quarter of the way across and half way down the control (the
// anchor rule; AnchorPoint gives that point on the screen). It does not take the keyboard,
// so the user can correct the input at once, and it goes away by itself: after its
// time-out, on any mouse click in the window, or shortly after the pointer has moved away
// from where it was when the balloon appeared. Launch hands back the balloon, which owns
// itself and is destroyed once closed; a balloon whose window closes goes with it.
#pragma once

#include <gdkmm/types.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/popover.h>
#include <sigc++/signal.h>

namespace Windows {

class BalloonMessage : public Gtk::Popover {
  public:
    enum class Icon { None, Information, Warning, Error };

    // Shows a balloon at target; null when there is no target to point at (nothing is
    // shown and the anchor rule's fallback point (0, 0) has no window to live in).
    static BalloonMessage* Launch(const Glib::ustring& title, const Glib::ustring& text,
                                  Gtk::Widget* target, Icon icon, int timeoutMs);

    // The screen point a balloon at target points to; (0, 0) when target has no window.
    static Gdk::Point AnchorPoint(const Gtk::Widget* target);

    ~BalloonMessage() override;

    // Takes the balloon down now (its destruction follows from the main loop).
    void close();
    bool isClosing() const { return _closing; }
    const Glib::ustring& title() const { return _title; }

    // Emitted once when the balloon goes, whatever the reason.
    sigc::signal<void()> closed;

  private:
    BalloonMessage(const Glib::ustring& title, const Glib::ustring& text, Gtk::Widget& target,
                   Icon icon);

    void watchWindow(Gtk::Widget& target);
    void onPointerMoved(double x, double y);
    void closeSoon();
    void destroySelf();
    bool queryPointer(double& x, double& y) const;
    bool checkPointer();
    static void OnPressed(GtkGestureMultiPress* gesture, int count, double x, double y,
                          gpointer self);

    Glib::ustring _title;
    Gtk::Box _layout{Gtk::ORIENTATION_HORIZONTAL, 10};
    Gtk::Image _icon;
    Gtk::Box _texts{Gtk::ORIENTATION_VERTICAL, 4};
    Gtk::Label _titleLabel;
    Gtk::Label _textLabel;
    Gtk::Button _closeButton;
    Gtk::Widget* _toplevel = nullptr;
    // The click watcher on the target's window, ours to release.
    GtkGesture* _press = nullptr;
    bool _closeScheduled = false;
    bool _hasStartPoint = false;
    double _startX = 0;
    double _startY = 0;
    bool _closing = false;
};

}  // namespace Windows
