/*
 * Finds one widget of a running program by walking the AT-SPI tree. search picks the desktop
 * application whose process id is the one given at construction, and Search descends it depth
 * first, returning the first node whose role, name and, when asked, focus state match. The node's
 * states, screen extents and value are copied into an AccessibleWidget at that moment. Nothing is
 * cached between calls, so each find re-reads the live tree; Ref and TakeString release what the
 * library hands back.
 */
#include "tests/desktop/support/Accessible.h"

#include <atspi/atspi.h>

#include <mutex>

namespace testing_support {

namespace {

// Owns one reference of a GObject from the AT-SPI library.
template <typename T>
struct Ref {
    // Takes over a reference the caller already holds; it adds none of its own.
    explicit Ref(T* object) : object(object) {}
    ~Ref() {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
    // Copying is deleted so that one reference is never released twice.
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* object;
};

// Copies the library's string and frees it; a null string becomes an empty one.
std::string TakeString(gchar* text) {
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

// A null state set counts as having no state at all.
bool Has(AtspiStateSet* states, AtspiStateType state) {
    return states != nullptr && atspi_state_set_contains(states, state) != FALSE;
}

std::optional<AccessibleWidget> Search(AtspiAccessible* node, const std::string& role,
                                       const std::string& name, bool focusedOnly, int depth) {
    // Bounds the recursion: a node more than 40 levels down is treated as not found.
    if (depth > 40) {
        return std::nullopt;
    }
    const Ref<AtspiStateSet> states(atspi_accessible_get_state_set(node));
    // The application (depth 0) and its direct children (depth 1) are searched whatever their
    // showing state; from depth 2 on, a subtree that is not showing is skipped whole.
    if (depth > 1 && !Has(states.object, ATSPI_STATE_SHOWING)) {
        return std::nullopt;  // hidden subtrees hold nothing a user could press
    }
    const std::string nodeRole = TakeString(atspi_accessible_get_role_name(node, nullptr));
    const std::string nodeName = TakeString(atspi_accessible_get_name(node, nullptr));
    // An empty name matches any name; findFocused passes an empty name with focusedOnly, so it
    // takes the first focused widget of the role.
    if (nodeRole == role && (name.empty() || nodeName == name) &&
        (!focusedOnly || Has(states.object, ATSPI_STATE_FOCUSED))) {
        AccessibleWidget widget;
        widget.name = nodeName;
        widget.showing = Has(states.object, ATSPI_STATE_SHOWING);
        widget.enabled = Has(states.object, ATSPI_STATE_SENSITIVE);
        widget.focused = Has(states.object, ATSPI_STATE_FOCUSED);
        // A widget without a component interface keeps a zero box; click waits for a positive
        // width, so such a widget is never clicked.
        const Ref<AtspiComponent> component(atspi_accessible_get_component_iface(node));
        if (component.object != nullptr) {
            AtspiRect* const rect =
                atspi_component_get_extents(component.object, ATSPI_COORD_TYPE_SCREEN, nullptr);
            if (rect != nullptr) {
                widget.box = {rect->x, rect->y, rect->width, rect->height};
                g_free(rect);
            }
        }
        // Only value widgets such as progress bars have this interface; for the others value and
        // maximum stay zero.
        const Ref<AtspiValue> value(atspi_accessible_get_value_iface(node));
        if (value.object != nullptr) {
            widget.value = atspi_value_get_current_value(value.object, nullptr);
            widget.maximum = atspi_value_get_maximum_value(value.object, nullptr);
        }
        return widget;
    }
    // Children are tried in index order, so a match under an earlier child wins over any under a
    // later one.
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
        const Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, nullptr));
        if (child.object == nullptr) {
            continue;
        }
        if (auto found = Search(child.object, role, name, focusedOnly, depth + 1)) {
            return found;
        }
    }
    return std::nullopt;
}

}  // namespace

// The library is initialised once per test process, by the first AccessibleApp built.
AccessibleApp::AccessibleApp(pid_t pid) : _pid(pid) {
    static std::once_flag once;
    std::call_once(once, [] { atspi_init(); });
}

std::optional<AccessibleWidget> AccessibleApp::find(const std::string& role,
                                                    const std::string& name) const {
    return search(role, name, false);
}

std::optional<AccessibleWidget> AccessibleApp::findFocused(const std::string& role) const {
    return search(role, "", true);
}

std::optional<AccessibleWidget> AccessibleApp::search(const std::string& role,
                                                      const std::string& name,
                                                      bool focusedOnly) const {
    // The desktop is asked anew on each call, so an application that registered after construction
    // is still found.
    const Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    const int count = atspi_accessible_get_child_count(desktop.object, nullptr);
    for (int i = 0; i < count; ++i) {
        const Ref<AtspiAccessible> app(
            atspi_accessible_get_child_at_index(desktop.object, i, nullptr));
        if (app.object == nullptr ||
            static_cast<pid_t>(atspi_accessible_get_process_id(app.object, nullptr)) != _pid) {
            continue;
        }
        // Only the first application with the pid is searched; when its tree has no match, no
        // other application is tried.
        return Search(app.object, role, name, focusedOnly, 0);
    }
    return std::nullopt;
}

}  // namespace testing_support
