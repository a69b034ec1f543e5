#include "platform/linux/atspi/atspi_accessibility_backend.h"

#include <atspi/atspi.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/linux/atspi/atspi_thread.h"
#include "runtime/call_budget.h"
#include "runtime/thread_assert.h"

namespace zd {
namespace {

// Calls above this many visited nodes give up: a focused element deeper than that is not worth
// freezing the dictation for.
constexpr int kMaxVisitedNodes = 20000;
constexpr int kMaxAncestors = 256;


struct GErrorGuard {
    GError* error = nullptr;
    ~GErrorGuard() {
        if (error) g_error_free(error);
    }
    GError** out() { return &error; }
    bool failed() const { return error != nullptr; }
};

template <class T>
struct GObjectRef {
    T* ptr = nullptr;
    GObjectRef() = default;
    explicit GObjectRef(T* p) : ptr(p) {}  // takes ownership of a reference
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    GObjectRef(GObjectRef&& o) noexcept : ptr(std::exchange(o.ptr, nullptr)) {}
    ~GObjectRef() {
        if (ptr) g_object_unref(ptr);
    }
    T* get() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }
};

struct StateSet {
    GObjectRef<AtspiStateSet> set;
    bool contains(AtspiStateType state) const {
        return set && atspi_state_set_contains(set.get(), state);
    }
};

StateSet statesOf(AtspiAccessible* accessible) {
    return StateSet{GObjectRef<AtspiStateSet>(atspi_accessible_get_state_set(accessible))};
}

std::string takeString(gchar* text) {
    if (!text) return {};
    std::string result(text);
    g_free(text);
    return result;
}

// Length in UTF-16 code units of the first `codePoints` characters of a UTF-8 text (all of it when
// the text is shorter). A stray byte of a broken sequence counts as one character.
long utf16Offset(const std::string& utf8, long codePoints) {
    long units = 0;
    long seen = 0;
    std::size_t i = 0;
    while (i < utf8.size() && seen < codePoints) {
        auto byte = static_cast<unsigned char>(utf8[i]);
        std::size_t width = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
        if (i + width > utf8.size()) width = 1;
        units += width == 4 ? 2 : 1;
        i += width;
        ++seen;
    }
    return units;
}

long utf16Length(const std::string& utf8) { return utf16Offset(utf8, static_cast<long>(utf8.size())); }

long codePointCount(const std::string& utf8) {
    long count = 0;
    for (unsigned char byte : utf8) {
        if ((byte & 0xC0) != 0x80) ++count;
    }
    return count;
}

bool isWindowRole(AtspiRole role) {
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_DIALOG || role == ATSPI_ROLE_WINDOW ||
           role == ATSPI_ROLE_FILE_CHOOSER || role == ATSPI_ROLE_ALERT;
}

// A top-level filler or panel is a window: toolkits give plain top-level widgets those roles.
bool isTopLevelContainer(AtspiAccessible* accessible, AtspiRole role) {
    if (role != ATSPI_ROLE_FILLER && role != ATSPI_ROLE_PANEL) return false;
    AtspiAccessible* parent = atspi_accessible_get_parent(accessible, nullptr);
    if (!parent) return false;
    const bool topLevel = atspi_accessible_get_role(parent, nullptr) == ATSPI_ROLE_APPLICATION;
    g_object_unref(parent);
    return topLevel;
}

bool isWindow(AtspiAccessible* accessible, AtspiRole role) {
    return isWindowRole(role) || isTopLevelContainer(accessible, role);
}

std::string axRole(AtspiAccessible* accessible, AtspiRole role, const StateSet& states) {
    switch (role) {
        case ATSPI_ROLE_ENTRY:
            return states.contains(ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField";
        case ATSPI_ROLE_TEXT:
            // Qt gives line edits this role too; only its multi-line editors say so.
            return states.contains(ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField";
        case ATSPI_ROLE_PASSWORD_TEXT:
        case ATSPI_ROLE_SPIN_BUTTON:
            return "AXTextField";
        case ATSPI_ROLE_PARAGRAPH:
        case ATSPI_ROLE_TERMINAL:
            return "AXTextArea";
        case ATSPI_ROLE_DOCUMENT_WEB:
            return "AXWebArea";
        case ATSPI_ROLE_COMBO_BOX:
            return "AXComboBox";
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_DIALOG:
        case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_FILE_CHOOSER:
        case ATSPI_ROLE_ALERT:
            return "AXWindow";
        case ATSPI_ROLE_PUSH_BUTTON:
        case ATSPI_ROLE_TOGGLE_BUTTON:
            return "AXButton";
        case ATSPI_ROLE_CHECK_BOX:
            return "AXCheckBox";
        case ATSPI_ROLE_RADIO_BUTTON:
            return "AXRadioButton";
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_STATIC:
            return "AXStaticText";
        case ATSPI_ROLE_LINK:
            return "AXLink";
        case ATSPI_ROLE_LIST:
        case ATSPI_ROLE_LIST_BOX:
            return "AXList";
        case ATSPI_ROLE_MENU:
            return "AXMenu";
        case ATSPI_ROLE_MENU_ITEM:
            return "AXMenuItem";
        case ATSPI_ROLE_MENU_BAR:
            return "AXMenuBar";
        case ATSPI_ROLE_IMAGE:
            return "AXImage";
        case ATSPI_ROLE_TABLE:
            return "AXTable";
        case ATSPI_ROLE_SCROLL_BAR:
            return "AXScrollBar";
        case ATSPI_ROLE_SLIDER:
            return "AXSlider";
        case ATSPI_ROLE_APPLICATION:
            return "AXApplication";
        default:
            return isTopLevelContainer(accessible, role) ? "AXWindow" : "AXGroup";
    }
}

// Gives a reference back on the accessibility thread, where libatspi may be touched.
void releaseOnThread(AtspiThread& thread, AtspiAccessible* accessible) {
    if (!accessible) return;
    if (thread.isCurrent()) g_object_unref(accessible);
    else thread.post([accessible] { g_object_unref(accessible); });
}

// An element of another application's tree. Created on the accessibility thread; read from any
// thread, each read a question to its application on that thread, with a deadline.
class AtspiElement final : public Accessible, public std::enable_shared_from_this<AtspiElement> {
public:
    // Takes a reference of its own; read on `thread`. `peer` names the application in log lines,
    // `pid` is its process (0: not known); `limit` is how long one read waits for it (see
    // AtspiAccessibilityBackend).
    AtspiElement(std::shared_ptr<AtspiThread> thread, AtspiAccessible* accessible, std::string peer, unsigned pid,
                 std::chrono::milliseconds limit)
        : thread_(std::move(thread)), accessible_(accessible), peer_(std::move(peer)), pid_(pid), limit_(limit) {
        g_object_ref(accessible_);
    }
    ~AtspiElement() override { releaseOnThread(*thread_, accessible_); }

    std::expected<AccessibleValue, int> propertyValue(std::string_view name) const override {
        if (name == AccessibleProperty::pid) {
            if (pid_ == 0) return std::unexpected(AccessibleError::attributeUnsupported);
            return AccessibleValue(static_cast<long>(pid_));
        }
        auto self = shared_from_this();
        const std::string attribute(name);
        auto value = thread_->call<std::expected<AccessibleValue, int>>(
            peer_, attribute, CallBudget::deadlineWithin(limit_),
            [self, attribute] { return self->readAttribute(attribute); });
        if (!value) return std::unexpected(AccessibleError::cannotComplete);
        return std::move(*value);
    }

private:
    // On the accessibility thread.
    std::expected<AccessibleValue, int> readAttribute(std::string_view name) const {
        ZD_ASSERT_THREAD(thread_->isCurrent(), "the accessibility thread");
        if (!thread_->available()) return std::unexpected(AccessibleError::apiDisabled);
        GErrorGuard error;
        AtspiRole role = atspi_accessible_get_role(accessible_, error.out());
        if (error.failed()) return std::unexpected(AccessibleError::invalidUIElement);

        if (name == AccessibleProperty::role) return AccessibleValue(axRole(accessible_, role, statesOf(accessible_)));
        if (name == AccessibleProperty::title) return nonEmpty(takeString(atspi_accessible_get_name(accessible_, nullptr)));
        if (name == AccessibleProperty::description)
            return nonEmpty(takeString(atspi_accessible_get_description(accessible_, nullptr)));
        if (name == AccessibleProperty::parent) return parent();
        if (name == AccessibleProperty::children) return children();
        if (name == AccessibleProperty::window) return window();
        if (name == AccessibleProperty::editable) return AccessibleValue(statesOf(accessible_).contains(ATSPI_STATE_EDITABLE));
        if (name == AccessibleProperty::editableAncestor) return editableAncestor();
        if (name == AccessibleProperty::url) return url();
        if (name == AccessibleProperty::caretFrame) return caretFrame();
        if (name == AccessibleProperty::value || name == AccessibleProperty::selectedText || name == AccessibleProperty::selectedTextRange) {
            // A password field's text is never read, whatever asks for it.
            if (role == ATSPI_ROLE_PASSWORD_TEXT) return std::unexpected(AccessibleError::attributeUnsupported);
            return textAttribute(name);
        }
        return std::unexpected(AccessibleError::attributeUnsupported);
    }

    // The caret's rectangle: the left edge of the character after it, or the right edge of the
    // last one at the end of the text. Screen positions are the X server's; a Wayland program's
    // are its own window's, which say nothing about the screen.
    std::expected<AccessibleValue, int> caretFrame() const {
        GObjectRef<AtspiText> text(atspi_accessible_get_text_iface(accessible_));
        if (!text) return std::unexpected(AccessibleError::attributeUnsupported);
        GErrorGuard error;
        const gint caret = atspi_text_get_caret_offset(text.get(), error.out());
        if (error.failed() || caret < 0) return std::unexpected(AccessibleError::noValue);
        const gint count = atspi_text_get_character_count(text.get(), nullptr);
        const bool atEnd = count > 0 && caret >= count;
        AtspiRect* rect = atspi_text_get_character_extents(text.get(), atEnd ? count - 1 : caret,
                                                           ATSPI_COORD_TYPE_SCREEN, error.out());
        if (error.failed() || !rect) return std::unexpected(AccessibleError::noValue);
        const AccessibleRect frame{rect->x + (atEnd ? rect->width : 0), rect->y, 1, rect->height};
        g_free(rect);
        if (frame.height <= 0) return std::unexpected(AccessibleError::noValue);
        return AccessibleValue(frame);
    }

    static std::expected<AccessibleValue, int> nonEmpty(std::string text) {
        if (text.empty()) return std::unexpected(AccessibleError::noValue);
        return AccessibleValue(std::move(text));
    }

    AccessiblePtr wrap(AtspiAccessible* owned) const {
        auto element = std::make_shared<AtspiElement>(thread_, owned, peer_, pid_, limit_);
        g_object_unref(owned);
        return element;
    }

    std::expected<AccessibleValue, int> parent() const {
        AtspiAccessible* parent = atspi_accessible_get_parent(accessible_, nullptr);
        if (!parent) return std::unexpected(AccessibleError::noValue);
        AtspiRole role = atspi_accessible_get_role(parent, nullptr);
        if (role == ATSPI_ROLE_DESKTOP_FRAME) {
            g_object_unref(parent);
            return std::unexpected(AccessibleError::noValue);
        }
        return AccessibleValue(wrap(parent));
    }

    std::expected<AccessibleValue, int> children() const {
        GErrorGuard error;
        gint count = atspi_accessible_get_child_count(accessible_, error.out());
        if (error.failed()) return std::unexpected(AccessibleError::cannotComplete);
        std::vector<AccessiblePtr> result;
        for (gint i = 0; i < count; ++i) {
            if (AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible_, i, nullptr))
                result.push_back(wrap(child));
        }
        return AccessibleValue(std::move(result));
    }

    std::expected<AccessibleValue, int> window() const {
        AtspiAccessible* node = accessible_;
        g_object_ref(node);
        for (int depth = 0; node && depth < kMaxAncestors; ++depth) {
            AtspiRole role = atspi_accessible_get_role(node, nullptr);
            if (isWindow(node, role)) return AccessibleValue(wrap(node));
            if (role == ATSPI_ROLE_DESKTOP_FRAME || role == ATSPI_ROLE_APPLICATION) break;
            AtspiAccessible* up = atspi_accessible_get_parent(node, nullptr);
            g_object_unref(node);
            node = up;
        }
        if (node) g_object_unref(node);
        return std::unexpected(AccessibleError::noValue);
    }

    std::expected<AccessibleValue, int> editableAncestor() const {
        AtspiAccessible* node = atspi_accessible_get_parent(accessible_, nullptr);
        for (int depth = 0; node && depth < kMaxAncestors; ++depth) {
            AtspiRole role = atspi_accessible_get_role(node, nullptr);
            if (role == ATSPI_ROLE_DESKTOP_FRAME || role == ATSPI_ROLE_APPLICATION || isWindow(node, role)) break;
            if (statesOf(node).contains(ATSPI_STATE_EDITABLE)) return AccessibleValue(wrap(node));
            AtspiAccessible* up = atspi_accessible_get_parent(node, nullptr);
            g_object_unref(node);
            node = up;
        }
        if (node) g_object_unref(node);
        return std::unexpected(AccessibleError::noValue);
    }

    std::expected<AccessibleValue, int> url() const {
        GObjectRef<AtspiDocument> document(atspi_accessible_get_document_iface(accessible_));
        if (!document) return std::unexpected(AccessibleError::attributeUnsupported);
        // Browsers name the page address differently.
        for (const char* key : {"DocURL", "URI", "URL"}) {
            std::string value = takeString(
                atspi_document_get_document_attribute_value(document.get(), const_cast<gchar*>(key), nullptr));
            if (!value.empty()) return AccessibleValue(AccessibleUrl{std::move(value)});
        }
        return std::unexpected(AccessibleError::noValue);
    }

    // One reading of the text, its selection and caret, in UTF-16 units.
    struct TextSnapshot {
        std::string value;
        std::string selectedText;
        std::optional<TextRange> range;  // the selection, else the caret as an empty range
        std::chrono::steady_clock::time_point taken;
    };

    // A context capture asks for the value, the selection and the range in turn; they come from one
    // reading, which also keeps them consistent with each other. Readings older than this are redone.
    static constexpr std::chrono::milliseconds kSnapshotLifetime{250};

    std::expected<TextSnapshot, int> textSnapshot() const {
        std::lock_guard lock(snapshotMutex_);
        const auto now = std::chrono::steady_clock::now();
        if (snapshot_ && now - snapshot_->taken < kSnapshotLifetime) return *snapshot_;

        GObjectRef<AtspiText> text(atspi_accessible_get_text_iface(accessible_));
        if (!text) return std::unexpected(AccessibleError::attributeUnsupported);
        GErrorGuard error;
        TextSnapshot snapshot;
        snapshot.taken = now;
        snapshot.value = takeString(atspi_text_get_text(text.get(), 0, -1, error.out()));
        if (error.failed()) return std::unexpected(AccessibleError::cannotComplete);
        const std::string& all = snapshot.value;

        // AT-SPI counts characters, but some toolkits (Qt 6) report offsets in UTF-16 units. The
        // character count tells which: it only differs between the two when the text has characters
        // outside the basic plane, and only then does the conversion matter.
        const long codePoints = codePointCount(all);
        const long units = utf16Length(all);
        const long count = atspi_text_get_character_count(text.get(), nullptr);
        const bool unitOffsets = codePoints != units && count == units;
        const long length = unitOffsets ? units : codePoints;
        auto toUnits = [&](long offset) { return unitOffsets ? offset : utf16Offset(all, offset); };
        std::optional<std::pair<long, long>> selection;  // toolkit offsets, start <= end
        if (atspi_text_get_n_selections(text.get(), nullptr) > 0) {
            AtspiRange* range = atspi_text_get_selection(text.get(), 0, nullptr);
            if (range) {
                long a = std::clamp<long>(range->start_offset, 0, length);
                long b = std::clamp<long>(range->end_offset, 0, length);
                g_free(range);
                if (a != b) selection = std::pair{std::min(a, b), std::max(a, b)};
            }
        }
        if (selection) {
            snapshot.selectedText = takeString(atspi_text_get_text(text.get(), static_cast<gint>(selection->first),
                                                                   static_cast<gint>(selection->second), nullptr));
            const long start = toUnits(selection->first);
            snapshot.range = TextRange{start, toUnits(selection->second) - start};
        } else {
            gint caret = atspi_text_get_caret_offset(text.get(), nullptr);
            // A caret reported past the end sits at the end.
            if (caret >= 0) snapshot.range = TextRange{toUnits(std::min<long>(caret, length)), 0};
        }
        snapshot_ = snapshot;
        return snapshot;
    }

    std::expected<AccessibleValue, int> textAttribute(std::string_view name) const {
        auto snapshot = textSnapshot();
        if (!snapshot) return std::unexpected(snapshot.error());
        if (name == AccessibleProperty::value) return AccessibleValue(std::move(snapshot->value));
        if (name == AccessibleProperty::selectedText) return AccessibleValue(std::move(snapshot->selectedText));
        if (!snapshot->range) return std::unexpected(AccessibleError::noValue);
        return AccessibleValue(*snapshot->range);
    }

    mutable std::mutex snapshotMutex_;
    mutable std::optional<TextSnapshot> snapshot_;
    const std::shared_ptr<AtspiThread> thread_;
    AtspiAccessible* accessible_;
    std::string peer_;
    unsigned pid_ = 0;
    std::chrono::milliseconds limit_;
};

// Asks the application itself for its focused element, in one request, where it offers the
// Collection interface (browsers and GTK do; walking a web page node by node takes seconds).
// Empty when the application has no such interface or the request fails.
std::optional<AtspiAccessible*> findFocusedByCollection(AtspiAccessible* app) {
    GObjectRef<AtspiCollection> collection(atspi_accessible_get_collection_iface(app));
    if (!collection) return std::nullopt;
    GArray* states = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    AtspiStateType focused = ATSPI_STATE_FOCUSED;
    g_array_append_val(states, focused);
    GObjectRef<AtspiStateSet> set(atspi_state_set_new(states));
    g_array_free(states, TRUE);
    GObjectRef<AtspiMatchRule> rule(atspi_match_rule_new(set.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                         ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                         nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
    if (!rule) return std::nullopt;
    GErrorGuard error;
    GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                   1, TRUE, error.out());
    if (error.failed() || !matches) {
        if (matches) g_array_free(matches, TRUE);
        return std::nullopt;
    }
    AtspiAccessible* found = nullptr;
    for (guint i = 0; i < matches->len; ++i) {
        AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, i);
        if (!found && match) {
            found = match;
        } else if (match) {
            g_object_unref(match);
        }
    }
    g_array_free(matches, TRUE);
    return found;
}

// Depth-first search of the shown subtree for the node with the focus, given up at the deadline.
AtspiAccessible* findFocused(AtspiAccessible* node, int& budget, AtspiThread::Clock::time_point deadline) {
    if (--budget < 0) return nullptr;
    if (AtspiThread::Clock::now() >= deadline) {
        budget = 0;
        return nullptr;
    }
    StateSet states = statesOf(node);
    if (states.contains(ATSPI_STATE_FOCUSED)) {
        g_object_ref(node);
        return node;
    }
    AtspiRole role = atspi_accessible_get_role(node, nullptr);
    if (role != ATSPI_ROLE_APPLICATION && !states.contains(ATSPI_STATE_SHOWING)) return nullptr;
    // Huge containers of items (tables, long lists) hold the focus on an item only while they hold
    // it themselves, which the check above already caught.
    gint count = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < count && budget > 0; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (!child) continue;
        AtspiAccessible* found = findFocused(child, budget, deadline);
        g_object_unref(child);
        if (found) return found;
    }
    return nullptr;
}

bool hasActiveWindow(AtspiAccessible* app) {
    gint count = atspi_accessible_get_child_count(app, nullptr);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* window = atspi_accessible_get_child_at_index(app, i, nullptr);
        if (!window) continue;
        bool active = statesOf(window).contains(ATSPI_STATE_ACTIVE);
        g_object_unref(window);
        if (active) return true;
    }
    return false;
}

}  // namespace

AtspiAccessibilityBackend::AtspiAccessibilityBackend(std::shared_ptr<AtspiThread> thread,
                                                     std::shared_ptr<Workspace> workspace,
                                                     std::chrono::milliseconds limit)
    : thread_(std::move(thread)), workspace_(std::move(workspace)), limit_(limit) {
    if (!thread_) throw std::invalid_argument("AtspiAccessibilityBackend needs the accessibility thread");
}

namespace {

const char* busNameOf(AtspiAccessible* app) {
    return app && app->parent.app ? app->parent.app->bus_name : nullptr;
}

constexpr const char* kRegistry = "the accessibility registry";

}  // namespace

unsigned AtspiAccessibilityBackend::processIdOf(AtspiAccessible* app) {
    // Asking the bus does not involve the application, but it is a round trip for each of them at
    // every search. A unique bus name is never given to another connection, so its answer holds
    // for as long as the application stays on the bus.
    const char* busName = busNameOf(app);
    if (busName) {
        std::lock_guard lock(processIdsMutex_);
        if (auto it = processIds_.find(busName); it != processIds_.end()) return it->second;
    }
    GErrorGuard error;
    const guint pid = atspi_accessible_get_process_id(app, error.out());
    if (error.failed() || pid == 0 || pid == static_cast<guint>(-1)) return 0;
    if (busName && busName[0] == ':') {
        std::lock_guard lock(processIdsMutex_);
        processIds_.emplace(busName, pid);
    }
    return pid;
}

void AtspiAccessibilityBackend::forgetProcessIdsExcept(const std::vector<std::pair<AtspiAccessible*, guint>>& apps) {
    // Applications that left the bus are forgotten, so the table stays as long as the desktop.
    std::lock_guard lock(processIdsMutex_);
    std::erase_if(processIds_, [&](const auto& entry) {
        return std::none_of(apps.begin(), apps.end(), [&](const auto& app) {
            const char* busName = busNameOf(app.first);
            return busName && entry.first == busName;
        });
    });
}

namespace {

std::string peerName(AtspiAccessible* app, guint pid) {
    const char* busName = busNameOf(app);
    std::string name = busName ? busName : "an application";
    if (pid > 0) name = "process " + std::to_string(pid) + " (" + name + ")";
    return name;
}

}  // namespace

// The applications on the bus, each with a reference that goes back on the accessibility thread.
struct AtspiAccessibilityBackend::Application {
    AtspiAccessible* accessible = nullptr;
    guint pid = 0;
    std::string peer;  // how log lines name it
};
struct AtspiAccessibilityBackend::Applications {
    std::shared_ptr<AtspiThread> thread;
    std::vector<Application> list;
    explicit Applications(std::shared_ptr<AtspiThread> on) : thread(std::move(on)) {}
    Applications(const Applications&) = delete;
    Applications& operator=(const Applications&) = delete;
    ~Applications() {
        for (auto& app : list) releaseOnThread(*thread, app.accessible);
    }
};

// Where the focus is looked for: the applications with the active window, then the others.
struct AtspiAccessibilityBackend::Candidates {
    std::vector<const Application*> active;
    std::vector<const Application*> others;
    // The active ones said so themselves (no window manager named them): only their focus counts.
    bool activeByState = false;
    // Whether an application could not be asked, or did not answer, whether it has the active
    // window: while none is known to have it, that one may have it.
    bool activeUnknown = false;
};

std::expected<std::shared_ptr<AtspiAccessibilityBackend::Applications>, int>
AtspiAccessibilityBackend::listApplications(Deadline deadline) {
    using Listed = std::expected<std::shared_ptr<Applications>, int>;
    auto listed = thread_->call<Listed>(kRegistry, "the list of applications", deadline, [this]() -> Listed {
        if (!thread_->available()) return std::unexpected(AccessibleError::apiDisabled);
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop) return std::unexpected(AccessibleError::apiDisabled);
        GErrorGuard error;
        gint count = atspi_accessible_get_child_count(desktop, error.out());
        if (error.failed() || count <= 0) {
            g_object_unref(desktop);
            return std::unexpected(error.failed() ? AccessibleError::apiDisabled : AccessibleError::cannotComplete);
        }
        auto apps = std::make_shared<Applications>(thread_);
        std::vector<std::pair<AtspiAccessible*, guint>> seen;
        for (gint i = 0; i < count; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!app) continue;
            const guint pid = processIdOf(app);
            // Our own process is on the bus too: nothing of it is context.
            if (pid == static_cast<guint>(::getpid())) {
                g_object_unref(app);
                continue;
            }
            seen.emplace_back(app, pid);
            apps->list.push_back(Application{app, pid, peerName(app, pid)});
        }
        g_object_unref(desktop);
        forgetProcessIdsExcept(seen);
        return apps;
    });
    if (!listed) return std::unexpected(AccessibleError::cannotComplete);
    return std::move(*listed);
}

AtspiAccessibilityBackend::Candidates AtspiAccessibilityBackend::candidatesFor(const Applications& apps,
                                                                               unsigned activePid,
                                                                               Deadline deadline) {
    Candidates candidates;
    if (activePid > 0) {
        for (const auto& app : apps.list) {
            if (app.pid == activePid) candidates.active.push_back(&app);
        }
    }
    if (candidates.active.empty()) return askWhichHasActiveWindow(apps, deadline);
    for (const Application* app : candidates.active) {
        AtspiAccessible* accessible = app->accessible;
        thread_->post([accessible] { atspi_accessible_clear_cache(accessible); });
    }
    return candidates;
}

AtspiAccessibilityBackend::Candidates AtspiAccessibilityBackend::askWhichHasActiveWindow(const Applications& apps,
                                                                                         Deadline deadline) {
    // Without the window manager's word, each application is asked whether it has the active
    // window. Only one has: the application where the focus was found last is asked first, and
    // the first that has it ends the asking, so that an application that does not answer (a busy
    // one, or a desktop service in the middle of its own work) costs nothing while the user stays
    // in the same program. Then only that application's focus counts: the keyboard is in its
    // window, and another program's focused element is one it kept in a window in the background.
    Candidates candidates;
    std::vector<const Application*> order;
    for (const auto& app : apps.list) order.push_back(&app);
    {
        std::lock_guard lock(lastFocusedMutex_);
        std::stable_partition(order.begin(), order.end(),
                              [this](const Application* app) { return app->peer == lastFocusedPeer_; });
    }
    // States change with every focus move and this thread may not have applied the change
    // events yet, so nothing cached from an earlier search is trusted. (Switching the cache
    // off instead deadlocks libatspi when it handles a GTK cache event during a call.)
    for (const Application* app : order) {
        if (!candidates.active.empty()) {
            candidates.others.push_back(app);
            continue;
        }
        if (thread_->unresponsive(app->peer) || AtspiThread::Clock::now() >= deadline) {
            candidates.activeUnknown = true;
            candidates.others.push_back(app);
            continue;
        }
        AtspiAccessible* accessible = app->accessible;
        const auto isActive =
            thread_->call<bool>(app->peer, "whether it has an active window", deadline, [accessible] {
                      atspi_accessible_clear_cache(accessible);
                      return hasActiveWindow(accessible);
                  });
        if (!isActive) candidates.activeUnknown = true;
        (isActive.value_or(false) ? candidates.active : candidates.others).push_back(app);
    }
    candidates.activeByState = !candidates.active.empty();
    return candidates;
}

std::optional<AccessiblePtr> AtspiAccessibilityBackend::askFocusedElement(const Application& app,
                                                                          const std::shared_ptr<int>& budget,
                                                                          Deadline deadline) {
    AtspiAccessible* accessible = app.accessible;
    const std::string peer = app.peer;
    return thread_->call<AccessiblePtr>(app.peer, "its focused element", deadline,
                                        [accessible, peer, pid = app.pid, budget, deadline, limit = limit_,
                                         on = thread_]() -> AccessiblePtr {
        AtspiAccessible* focused = nullptr;
        if (auto viaCollection = findFocusedByCollection(accessible)) focused = *viaCollection;
        else focused = findFocused(accessible, *budget, deadline);
        if (!focused) return nullptr;
        auto element = std::make_shared<AtspiElement>(on, focused, peer, pid, limit);
        g_object_unref(focused);
        return element;
    });
}

std::expected<AccessiblePtr, int> AtspiAccessibilityBackend::focusAmong(const Candidates& candidates,
                                                                        Deadline deadline) {
    auto budget = std::make_shared<int>(kMaxVisitedNodes);
    // Whether an application with the active window went unasked or unanswered (it is busy, or
    // the time ran out): then nothing is known of the focus, which is not the same as none.
    bool activeUnanswered = false;
    for (auto* list : {&candidates.active, &candidates.others}) {
        if (list == &candidates.others && candidates.activeByState) break;
        for (const Application* app : *list) {
            if (AtspiThread::Clock::now() >= deadline) {
                activeUnanswered = activeUnanswered || list == &candidates.active;
                break;
            }
            auto found = askFocusedElement(*app, budget, deadline);
            if (found && *found) {
                std::lock_guard lock(lastFocusedMutex_);
                lastFocusedPeer_ = app->peer;
                return *found;
            }
            if (!found && list == &candidates.active) activeUnanswered = true;
        }
    }
    if (activeUnanswered || (candidates.active.empty() && candidates.activeUnknown))
        return std::unexpected(AccessibleError::cannotComplete);
    return AccessiblePtr{};
}

std::expected<AccessiblePtr, int> AtspiAccessibilityBackend::focusedElement() {
    // The window manager names the process of the active window; only that application is asked.
    guint activePid = 0;
    if (workspace_) activePid = static_cast<guint>(workspace_->activeWindowPid().value_or(0));
    const auto deadline = CallBudget::deadlineWithin(limit_);

    const auto apps = listApplications(deadline);
    if (!apps) return std::unexpected(apps.error());
    const Candidates candidates = candidatesFor(**apps, activePid, deadline);
    return focusAmong(candidates, deadline);
}

namespace {

constexpr const char* kFocusEvents[] = {"object:state-changed:focused", "window:activate", "window:deactivate"};

// One listener for the focus and activation events. Registered and deregistered on the
// accessibility thread, where its events come; the token of the observer ends it.
struct FocusObservation {
    AtspiThread* thread = nullptr;  // the one it runs on, which outlives its jobs
    std::function<void()> onChange;
    AtspiEventListener* listener = nullptr;
    std::atomic<bool> observing{true};

    // On the accessibility thread.
    void start() {
        if (!thread->available()) return;
        listener = atspi_event_listener_new(&FocusObservation::onEvent, this, nullptr);
        if (!listener) return;
        for (const char* type : kFocusEvents) atspi_event_listener_register(listener, type, nullptr);
    }
    void stop() {
        if (!listener) return;
        for (const char* type : kFocusEvents) atspi_event_listener_deregister(listener, type, nullptr);
        g_object_unref(listener);
        listener = nullptr;
    }

    static void onEvent(AtspiEvent* event, void* data) {
        // A state change counts when the state is gained (detail1 1): losing the focus comes
        // with another element gaining it.
        const bool relevant = !event->type || std::string_view(event->type).rfind("object:state-changed", 0) != 0 ||
                              event->detail1 != 0;
        g_boxed_free(ATSPI_TYPE_EVENT, event);
        auto* self = static_cast<FocusObservation*>(data);
        if (relevant && self->observing && self->onChange) self->onChange();
    }
};

struct FocusObservationToken {
    std::shared_ptr<AtspiThread> thread;
    std::shared_ptr<FocusObservation> observation;
    ~FocusObservationToken() {
        observation->observing = false;
        thread->post([observation = observation] { observation->stop(); });
    }
};

}  // namespace

std::shared_ptr<void> AtspiAccessibilityBackend::observeFocusChanges(std::function<void()> onChange) {
    if (!onChange) return nullptr;
    auto observation = std::make_shared<FocusObservation>();
    observation->thread = thread_.get();
    observation->onChange = std::move(onChange);
    // Registering asks the registry: done on the thread, without waiting for it.
    thread_->post([observation] { observation->start(); });
    auto token = std::make_shared<FocusObservationToken>();
    token->thread = thread_;
    token->observation = std::move(observation);
    return token;
}

}  // namespace zd
