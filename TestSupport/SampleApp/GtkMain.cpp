// tavrel-sample-app-gtk: the menu bar of SampleMenus.h on GTK 3, for desktop tests and
// measurements of GTK applications. Every activated item appends its press record to --press-log.
//
// GTK differs from the Qt sample in two places: a mnemonic is written with '_' (the table's '&'
// is turned into it), and a menu item cannot expose a widget inside it to accessibility, so the
// Help menu's search field is a plain item here.

#include <atk/atk.h>
#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TestSupport/SampleApp/PressRecord.h"
#include "TestSupport/SampleApp/SampleMenus.h"

namespace {

namespace sample = testsupport::sample;

// The table's Qt text as a GTK mnemonic label: "&x" marks x, "&&" is a literal '&', and a
// literal '_' is doubled.
std::string gtkLabel(std::string_view title) {
  std::string out;
  for (std::size_t i = 0; i < title.size(); ++i) {
    if (title[i] == '&' && i + 1 < title.size()) {
      ++i;
      if (title[i] != '&') out.push_back('_');
    } else if (title[i] == '_') {
      out.push_back('_');
    }
    out.push_back(title[i]);
  }
  return out;
}

struct KeyName {
  std::string_view portable;
  const char* gdk;
};
// clang-format off
constexpr std::array kKeyNames = {
  KeyName{"Del",       "Delete"},
  KeyName{"PgUp",      "Page_Up"},
  KeyName{"PgDown",    "Page_Down"},
  KeyName{"Esc",       "Escape"},
  KeyName{"Backspace", "BackSpace"},
  KeyName{"+",         "plus"},
  KeyName{"-",         "minus"},
};
// clang-format on

struct Accelerator {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};

// QKeySequence portable text ("Ctrl+Shift+S", "Ctrl++") as a GDK key and modifiers; Meta is the
// Super key, as Qt has it on X11. Nothing for a key GDK does not know.
std::optional<Accelerator> accelerator(std::string_view text) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const std::size_t plus = text.find('+', 1);  // a leading '+' is the key itself
    parts.push_back(text.substr(0, plus));
    if (plus == std::string_view::npos) break;
    text.remove_prefix(plus + 1);
  }
  if (parts.empty()) return std::nullopt;
  Accelerator accel;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "Ctrl") {
      accel.modifiers = GdkModifierType(accel.modifiers | GDK_CONTROL_MASK);
    } else if (parts[i] == "Shift") {
      accel.modifiers = GdkModifierType(accel.modifiers | GDK_SHIFT_MASK);
    } else if (parts[i] == "Alt") {
      accel.modifiers = GdkModifierType(accel.modifiers | GDK_MOD1_MASK);
    } else if (parts[i] == "Meta") {
      accel.modifiers = GdkModifierType(accel.modifiers | GDK_SUPER_MASK);
    }
  }
  std::string key(parts.back());
  for (const auto& name : kKeyNames)
    if (name.portable == key) key = name.gdk;
  if (key.size() == 1) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
  accel.key = gdk_keyval_from_name(key.c_str());
  if (accel.key == GDK_KEY_VoidSymbol || accel.key == 0) return std::nullopt;
  return accel;
}

// What an activated item does, kept for the life of the program.
struct Press {
  const sample::PressRecord* record;
  // The recent-file items change titles (--recent-on-signal), and their records with them.
  std::string line;
  sample::Behaviour behaviour = sample::Behaviour::none;
  int busyMs = 0;
  GtkWindow* window = nullptr;  // the parent of the windows it opens
  bool saveDialog = false;      // --save-as-dialog: File > Save As… opens kSaveDialogTitle
  GtkWidget* popUp = nullptr;   // --picker: a menu it pops up over `window`
};

// How File > Save As… behaves: as the table says, or opening a dialog with a name field (with
// its shortcut, or without one, so that it is pressed through its menu).
enum class SaveAs { table, dialog, dialogWithoutShortcut };
constexpr std::string_view kSaveAsTitle = "Save As\xE2\x80\xA6";
constexpr const char* kSaveDialogTitle = "Save As";

void hide(GtkWidget* widget) {
  gtk_widget_set_no_show_all(widget, TRUE);  // showing a window shows its children
  gtk_widget_hide(widget);
}

// Returns once the dialog is closed, as a modal dialog's handler does.
void runModalDialog(GtkWindow* parent) {
  const std::string title(sample::kDialogTitle);
  GtkWidget* dialog = gtk_dialog_new_with_buttons(title.c_str(), parent, GTK_DIALOG_MODAL, "Close",
                                                  GTK_RESPONSE_CLOSE, nullptr);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// A dialog with a name field that has the keyboard, as a save dialog has; it returns at once, as
// a toolkit's file chooser does, and closes on Escape.
void showSaveDialog(GtkWindow* parent) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(kSaveDialogTitle, parent, GTK_DIALOG_MODAL,
                                                  "Cancel", GTK_RESPONSE_CANCEL, nullptr);
  GtkWidget* name = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), name);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(name);
}

gboolean closeOnEscape(GtkWidget* window, GdkEventKey* event, gpointer) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  gtk_widget_destroy(window);
  return TRUE;
}

// A window that is not modal, with a text field that has the keyboard; Escape closes it.
void showNoteWindow(GtkWindow* parent) {
  const std::string title(sample::kNoteWindowTitle);
  const std::string name(sample::kNoteFieldName);
  GtkWidget* note = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(note), title.c_str());
  gtk_window_set_transient_for(GTK_WINDOW(note), parent);
  gtk_window_set_default_size(GTK_WINDOW(note), 320, 80);
  GtkWidget* field = gtk_entry_new();
  atk_object_set_name(gtk_widget_get_accessible(field), name.c_str());
  gtk_container_add(GTK_CONTAINER(note), field);
  g_signal_connect(note, "key-press-event", G_CALLBACK(closeOnEscape), nullptr);
  gtk_widget_show_all(note);
  gtk_widget_grab_focus(field);
}

gboolean quitLater(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void onActivate(GtkMenuItem* item, gpointer data) {
  // A radio item that another one of its group replaces is activated too, and ends inactive.
  if (GTK_IS_RADIO_MENU_ITEM(item) && !gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)))
    return;
  const auto* press = static_cast<const Press*>(data);
  press->record->append(press->line);
  if (press->saveDialog) {
    showSaveDialog(press->window);
  } else if (press->popUp != nullptr) {
    // Its menus are closed by now (GTK lets an item pop up a menu of its own), and the menu takes
    // the keyboard as it shows.
    GdkEvent* trigger = gtk_get_current_event();
    gtk_menu_popup_at_widget(GTK_MENU(press->popUp), GTK_WIDGET(press->window), GDK_GRAVITY_CENTER,
                             GDK_GRAVITY_NORTH_WEST, trigger);
    if (trigger != nullptr) gdk_event_free(trigger);
  } else if (press->behaviour == sample::Behaviour::modal) {
    runModalDialog(press->window);
  } else if (press->behaviour == sample::Behaviour::window) {
    showNoteWindow(press->window);
  } else if (press->behaviour == sample::Behaviour::busy) {
    g_usleep(static_cast<gulong>(press->busyMs) * 1000);
  } else if (press->behaviour == sample::Behaviour::quit) {
    // Leave the accessibility call that pressed us time to get its reply.
    g_idle_add(quitLater, nullptr);
  }
}

class MenuBuilder final {
 public:
  MenuBuilder(GtkWindow* window, GtkWidget* menuBar, GtkAccelGroup* accelGroup,
              const sample::PressRecord& record, int busyMs, SaveAs saveAs)
      : window_(window),
        menuBar_(menuBar),
        accelGroup_(accelGroup),
        record_(record),
        busyMs_(busyMs),
        saveAs_(saveAs) {}

  void build() {
    for (std::size_t i : sample::childIndices(-1)) {
      GtkWidget* menu = submenu(menuBar_, gtkLabel(sample::kMenus[i].title), "");
      fill(menu, static_cast<int>(i));
    }
  }

  // A menu of `count` more items for measurements, after the table's menus (sample::generatedItem).
  void buildGenerated(int count) {
    if (count <= 0) return;
    GtkWidget* menu = submenu(menuBar_, std::string(sample::kGeneratedMenuTitle), "");
    GtkWidget* group = nullptr;
    GSList* radios = nullptr;
    for (int k = 0; k < count; ++k) {
      const sample::GeneratedItem item = sample::generatedItem(k);
      if (k % sample::kGeneratedGroupSize == 0) group = submenu(menu, gtkLabel(item.group), "");
      // The checked radio item is the first of its pair: it opens an exclusive group.
      if (item.kind == sample::EntryKind::radio && item.checked) radios = nullptr;
      GtkWidget* widget = leaf(group, item.kind, gtkLabel(item.title), &radios);
      finish(widget,
             {.kind = item.kind,
              .shortcut = item.shortcut,
              .enabled = item.enabled,
              .checked = item.checked},
             Press{&record_, item.pressRecord()});
      if (!item.visible) hide(widget);
    }
  }

  // A menu "Changing" whose items are made anew `periodMs` after the last making ended (as a list
  // of windows or downloads that is rebuilt all the time): a reader finds each entry gone before it
  // reads it.
  void buildChanging(int periodMs) {
    if (periodMs <= 0) return;
    changingPeriodMs_ = static_cast<guint>(periodMs);
    changingMenu_ = submenu(menuBar_, "C_hanging", "");
    replaceChanging(this);
  }

  // --numbered-recent: the recent files numbered from 1, as many editors list them.
  void numberRecent() {
    recentNumbered_ = true;
    relabelRecent();
  }

  // A menu "Deep" of `levels` nested submenus: menu k holds "Leaf k" and, but the last, "Level
  // k+1" that opens menu k+1. Each leaf records "Deep > Leaf k".
  void buildDeep(int levels) {
    GtkWidget* menu = submenu(menuBar_, "Deep", "");
    for (int k = 1; k <= levels; ++k) {
      const std::string leafTitle = "Leaf " + std::to_string(k);
      GtkWidget* item = leaf(menu, sample::EntryKind::action, leafTitle, nullptr);
      finish(item, {.kind = sample::EntryKind::action, .enabled = true},
             Press{&record_, sample::pressRecordLine({"Deep", leafTitle})});
      if (k < levels) menu = submenu(menu, "Level " + std::to_string(k + 1), "");
    }
  }

  // A menu "Picker" whose item "Pick Colour", without a shortcut, pops up a menu of colours over
  // the window, as a context menu or a colour picker does. Each records its path ("Picker > Pick
  // Colour > Red").
  void buildPicker() {
    GtkWidget* colours = gtk_menu_new();
    gtk_menu_attach_to_widget(GTK_MENU(colours), GTK_WIDGET(window_), nullptr);
    for (const char* colour : {"Red", "Green", "Blue"})
      finish(leaf(colours, sample::EntryKind::action, colour, nullptr),
             {.kind = sample::EntryKind::action, .enabled = true},
             Press{&record_, sample::pressRecordLine({"Picker", "Pick Colour", colour})});
    GtkWidget* menu = submenu(menuBar_, "Picker", "");
    Press pick{&record_, sample::pressRecordLine({"Picker", "Pick Colour"})};
    pick.window = window_;
    pick.popUp = colours;
    finish(leaf(menu, sample::EntryKind::action, "Pick Colour", nullptr),
           {.kind = sample::EntryKind::action, .enabled = true}, pick);
  }

 private:
  GtkWidget* submenu(GtkWidget* parent, const std::string& label, std::string_view name) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accelGroup_);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    setName(item, name);
    gtk_menu_shell_append(GTK_MENU_SHELL(parent), item);
    gtk_widget_show(item);
    return menu;
  }

  static GtkWidget* leaf(GtkWidget* menu, sample::EntryKind kind, const std::string& label,
                         GSList** radios) {
    GtkWidget* item = nullptr;
    switch (kind) {
      case sample::EntryKind::checkable:
        item = gtk_check_menu_item_new_with_mnemonic(label.c_str());
        break;
      case sample::EntryKind::radio:
        item = gtk_radio_menu_item_new_with_mnemonic(*radios, label.c_str());
        *radios = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
        break;
      default:
        item = gtk_menu_item_new_with_mnemonic(label.c_str());
        break;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
    return item;
  }

  void finish(GtkWidget* item, const sample::MenuEntry& entry, Press press) {
    setName(item, entry.objectName);
    gtk_widget_set_sensitive(item, entry.enabled);
    if (entry.kind == sample::EntryKind::checkable || entry.kind == sample::EntryKind::radio)
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
    if (auto accel = accelerator(entry.shortcut)) {
      gtk_widget_add_accelerator(item, "activate", accelGroup_, accel->key, accel->modifiers,
                                 GTK_ACCEL_VISIBLE);
    }
    // Connected after the check state is set: setting it activates the item.
    presses_.push_back(std::make_unique<Press>(std::move(press)));
    g_signal_connect(item, "activate", G_CALLBACK(onActivate), presses_.back().get());
  }

  // The widget name doubles as the accessible id, which GTK does not set by itself.
  static void setName(GtkWidget* widget, std::string_view name) {
    if (name.empty()) return;
    const std::string text(name);
    gtk_widget_set_name(widget, text.c_str());
    atk_object_set_accessible_id(gtk_widget_get_accessible(widget), text.c_str());
  }

  void recordRelabel() const {
    if (relabels_ == nullptr || recentMenu_ == nullptr) return;
    GtkWidget* selected = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(recentMenu_));
    const bool highlighted = selected != nullptr && gtk_widget_get_mapped(recentMenu_) &&
                             std::any_of(recentSlots_.begin(), recentSlots_.end(),
                                         [&](const auto& slot) { return slot.first == selected; });
    relabels_->append(
        std::string(highlighted ? sample::kRelabelledHighlighted : sample::kRelabelledQuiet));
  }

  void relabelRecent() {
    while (recentSlots_.size() < recentFiles_.size()) {
      GtkWidget* item = gtk_menu_item_new_with_mnemonic("");
      gtk_menu_shell_insert(GTK_MENU_SHELL(recentMenu_), item,
                            static_cast<gint>(recentSlots_.size()));
      gtk_widget_show(item);
      presses_.push_back(std::make_unique<Press>(Press{&record_, ""}));
      g_signal_connect(item, "activate", G_CALLBACK(onActivate), presses_.back().get());
      recentSlots_.push_back({item, presses_.back().get()});
    }
    while (recentSlots_.size() > recentFiles_.size()) {
      gtk_widget_destroy(recentSlots_.back().first);
      recentSlots_.pop_back();
    }
    for (std::size_t i = 0; i < recentFiles_.size(); ++i) {
      const std::string file = recentNumbered_
                                   ? sample::numberedRecentTitle(i + 1, recentFiles_.files()[i])
                                   : recentFiles_.files()[i];
      gtk_menu_item_set_label(GTK_MENU_ITEM(recentSlots_[i].first), gtkLabel(file).c_str());
      std::vector<std::string> path = recentPath_;
      path.push_back(file);
      recentSlots_[i].second->line = sample::pressRecordLine(path);
    }
  }

  void fill(GtkWidget* menu, int parent) {
    GSList* radios = nullptr;
    sample::EntryKind previous = sample::EntryKind::separator;
    for (std::size_t i : sample::allChildIndices(parent)) {
      const sample::MenuEntry& entry = sample::kMenus[i];
      if (entry.kind == sample::EntryKind::radio && previous != sample::EntryKind::radio)
        radios = nullptr;
      previous = entry.kind;
      GtkWidget* item = nullptr;
      switch (entry.kind) {
        case sample::EntryKind::separator:
          if (parent >= 0 && sample::kMenus[parent].objectName == "file.recent") recentMenu_ = menu;
          item = gtk_separator_menu_item_new();
          gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
          gtk_widget_show(item);
          break;
        case sample::EntryKind::submenu: {
          GtkWidget* sub = submenu(menu, gtkLabel(entry.title), entry.objectName);
          item = gtk_menu_get_attach_widget(GTK_MENU(sub));
          gtk_widget_set_sensitive(item, entry.enabled);
          fill(sub, static_cast<int>(i));
          break;
        }
        case sample::EntryKind::searchField:
        case sample::EntryKind::action:
        case sample::EntryKind::checkable:
        case sample::EntryKind::radio: {
          const auto kind =
              entry.kind == sample::EntryKind::searchField ? sample::EntryKind::action : entry.kind;
          item = leaf(menu, kind, gtkLabel(entry.title), &radios);
          const bool saveDialog = saveAs_ != SaveAs::table && entry.title == kSaveAsTitle;
          sample::MenuEntry shown = entry;
          if (saveAs_ == SaveAs::dialogWithoutShortcut && saveDialog) shown.shortcut = {};
          finish(item, shown,
                 Press{&record_, sample::pressRecordLine(sample::titlePath(i)), entry.behaviour,
                       busyMs_, window_, saveDialog});
          // The files of Open Recent: its items before the first separator.
          if (parent >= 0 && sample::kMenus[parent].objectName == "file.recent" &&
              entry.kind == sample::EntryKind::action && recentMenu_ == nullptr) {
            recentSlots_.push_back({item, presses_.back().get()});
            recentFiles_.add(sample::displayTitle(entry.title));
            recentPath_ = sample::titlePath(i);
            recentPath_.pop_back();
          }
          break;
        }
      }
      if (!entry.visible) hide(item);
    }
  }

  GtkWindow* window_;
  GtkWidget* menuBar_;
  GtkAccelGroup* accelGroup_;
  const sample::PressRecord& record_;
  int busyMs_;
  SaveAs saveAs_;
  std::vector<std::unique_ptr<Press>> presses_;
  GtkWidget* recentMenu_ = nullptr;  // set at Open Recent's separator, which ends its files
  std::vector<std::pair<GtkWidget*, Press*>> recentSlots_;
  const sample::PressRecord* relabels_ = nullptr;
  sample::RecentFiles recentFiles_;
  std::vector<std::string> recentPath_;  // the display titles of File > Open Recent
  bool recentNumbered_ = false;
  GtkWidget* changingMenu_ = nullptr;
  guint changingPeriodMs_ = 0;
  int changes_ = 0;

  static constexpr int kChangingItems = 20;
  static gboolean replaceChanging(gpointer data) {
    auto* self = static_cast<MenuBuilder*>(data);
    GList* old = gtk_container_get_children(GTK_CONTAINER(self->changingMenu_));
    for (GList* it = old; it != nullptr; it = it->next) gtk_widget_destroy(GTK_WIDGET(it->data));
    g_list_free(old);
    ++self->changes_;
    for (int k = 1; k <= kChangingItems; ++k) {
      const std::string title =
          "Change " + std::to_string(self->changes_) + "." + std::to_string(k);
      leaf(self->changingMenu_, sample::EntryKind::action, title, nullptr);
    }
    // The next making is timed from the end of this one, not from its start as a repeating timer
    // would be. On a loaded machine a making can take longer than the period, and GLib's source for
    // the accessibility bus answers one call a dispatch: a timer due again at every turn of the
    // main loop left one answer between two makings, and a read of 256 calls at once waited
    // longer than its timeout for the last (the application was "busy or unresponsive").
    g_timeout_add(self->changingPeriodMs_, &MenuBuilder::replaceChanging, self);
    return G_SOURCE_REMOVE;
  }

 public:
  // --recent-on-signal (sample::RecentFiles).
  static gboolean onAddSignal(gpointer data) {
    auto* self = static_cast<MenuBuilder*>(data);
    self->recordRelabel();
    self->recentFiles_.putNewFirst();
    self->relabelRecent();
    return G_SOURCE_CONTINUE;
  }
  static gboolean onRemoveSignal(gpointer data) {
    auto* self = static_cast<MenuBuilder*>(data);
    self->recordRelabel();
    self->recentFiles_.removeFirst();
    self->relabelRecent();
    return G_SOURCE_CONTINUE;
  }
  // --relabel-log.
  void recordRelabelsIn(const sample::PressRecord& record) { relabels_ = &record; }
};

// --answer-delay-ms: every accessibility call is answered this late, as by an application too
// busy to serve its bridge at once (yet under the caller's timeout); with --answer-delay-on-hup,
// only from SIGHUP on (a test reads the menus first), and each SIGHUP after that turns the delay
// off or on again (a test answers on time between its rounds). The bridge's connection is
// libatspi's one of the process; its filter runs on the main loop, which the pause holds.
gint answerDelayMs = 0;
gboolean answersDelayed = TRUE;

DBusHandlerResult delayCall(DBusConnection*, DBusMessage* message, void*) {
  if (answersDelayed && dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL)
    g_usleep(static_cast<gulong>(answerDelayMs) * 1000);
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

gboolean delayAnswers(gpointer) {
  answersDelayed = !answersDelayed;
  return G_SOURCE_CONTINUE;
}

// --grey-while-inactive: Edit > Cut and Copy are greyed while another window has the focus, and
// made sensitive again `delayMs` after the window is active again, as an editor that checks its
// selection and the clipboard once it has the focus back. A grab of the keyboard (a menu of its
// own, another client's) leaves the focus here: the window is inactive then, but nothing greys.
class GreyWhileInactive final {
 public:
  GreyWhileInactive(GtkWindow* window, GtkWidget* menuBar, int delayMs)
      : window_(window), delayMs_(delayMs) {
    GtkWidget* edit = itemLabelled(menuBar, "Edit");
    GtkWidget* menu = edit != nullptr ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(edit)) : nullptr;
    for (const char* title : {"Cut", "Copy"})
      if (GtkWidget* item = menu != nullptr ? itemLabelled(menu, title) : nullptr)
        items_.push_back(item);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(onActiveChanged), this);
  }
  GreyWhileInactive(const GreyWhileInactive&) = delete;
  GreyWhileInactive& operator=(const GreyWhileInactive&) = delete;
  bool ok() const { return items_.size() == 2; }

 private:
  static constexpr guint kFocusLookMs = 10;

  static GtkWidget* itemLabelled(GtkWidget* shell, std::string_view title) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    GtkWidget* found = nullptr;
    for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
      if (!GTK_IS_MENU_ITEM(it->data)) continue;
      const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(it->data));
      std::string plain;
      for (const char* c = label; c != nullptr && *c != '\0'; ++c)
        if (*c != '_') plain.push_back(*c);
      if (plain == title) found = GTK_WIDGET(it->data);
    }
    g_list_free(children);
    return found;
  }
  // X's keyboard focus is in the window: on it or on GDK's focus window inside it.
  bool focusIsHere() const {
    GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window_));
    if (own == nullptr || !GDK_IS_X11_WINDOW(own)) return false;
    Display* display = GDK_WINDOW_XDISPLAY(own);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == GDK_WINDOW_XID(own)) return true;
    if (focus == None || focus == PointerRoot) return false;
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, focus, &root, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    return parent == GDK_WINDOW_XID(own);
  }
  void setSensitive(bool on) {
    for (GtkWidget* item : items_) gtk_widget_set_sensitive(item, on);
  }
  void cancel(guint& source) {
    if (source != 0) g_source_remove(std::exchange(source, 0));
  }
  static void onActiveChanged(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GreyWhileInactive*>(data);
    self->cancel(self->settle_);
    self->cancel(self->look_);
    if (!gtk_window_is_active(self->window_)) {
      // Inactive by a grab first, the focus may move on a moment later.
      if (lookAtFocus(self) == G_SOURCE_CONTINUE)
        self->look_ = g_timeout_add(kFocusLookMs, lookAtFocus, self);
      return;
    }
    self->settle_ = g_timeout_add(static_cast<guint>(self->delayMs_), onSettled, self);
  }
  static gboolean lookAtFocus(gpointer data) {
    auto* self = static_cast<GreyWhileInactive*>(data);
    if (self->focusIsHere()) return G_SOURCE_CONTINUE;
    self->look_ = 0;
    self->setSensitive(false);
    return G_SOURCE_REMOVE;
  }
  static gboolean onSettled(gpointer data) {
    auto* self = static_cast<GreyWhileInactive*>(data);
    self->settle_ = 0;
    self->setSensitive(true);
    return G_SOURCE_REMOVE;
  }

  GtkWindow* window_;
  int delayMs_;
  std::vector<GtkWidget*> items_;
  guint settle_ = 0;
  guint look_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  gchar* pressLog = nullptr;
  gchar* relabelLog = nullptr;
  gchar* busyMs = nullptr;
  gint generated = 0;
  gboolean recentOnSignal = FALSE;
  gint deep = 0;
  gchar* saveAs = nullptr;
  gint changingMs = 0;
  gboolean numberedRecent = FALSE;
  gboolean delayOnHup = FALSE;
  gboolean picker = FALSE;
  gint greyWhileInactiveMs = -1;
  const GOptionEntry options[] = {
      {"answer-delay-ms", 0, 0, G_OPTION_ARG_INT, &answerDelayMs,
       "Answer every accessibility call MS milliseconds late.", "MS"},
      {"answer-delay-on-hup", 0, 0, G_OPTION_ARG_NONE, &delayOnHup,
       "Answer late only from SIGHUP on (each further SIGHUP toggles it).", nullptr},
      {"recent-on-signal", 0, 0, G_OPTION_ARG_NONE, &recentOnSignal,
       "Change File > Open Recent on SIGUSR1 (a new file first) and SIGUSR2 (the first one out).",
       nullptr},
      {"press-log", 0, 0, G_OPTION_ARG_FILENAME, &pressLog,
       "Append one line per pressed item to FILE.", "FILE"},
      {"relabel-log", 0, 0, G_OPTION_ARG_FILENAME, &relabelLog,
       "Append one line per change of File > Open Recent to FILE: whether one of its files was "
       "highlighted.",
       "FILE"},
      {"busy-ms", 0, 0, G_OPTION_ARG_STRING, &busyMs, "How long the Busy item blocks (ms).", "MS"},
      {"generated-items", 0, 0, G_OPTION_ARG_INT, &generated,
       "Add a menu of COUNT generated items, for measurements.", "COUNT"},
      {"deep-menu", 0, 0, G_OPTION_ARG_INT, &deep,
       "Add a menu \"Deep\" of LEVELS nested submenus, each with a leaf.", "LEVELS"},
      {"save-as-dialog", 0, 0, G_OPTION_ARG_STRING, &saveAs,
       "File > Save As... opens a dialog with a name field, and keeps its shortcut (\"shortcut\") "
       "or has none (\"plain\").",
       "shortcut|plain"},
      {"changing-menu", 0, 0, G_OPTION_ARG_INT, &changingMs,
       "Add a last menu \"Changing\" whose items are made anew MS milliseconds after each making.",
       "MS"},
      {"picker", 0, 0, G_OPTION_ARG_NONE, &picker,
       "Add a menu \"Picker\" whose item \"Pick Colour\" pops up a menu of colours.", nullptr},
      {"numbered-recent", 0, 0, G_OPTION_ARG_NONE, &numberedRecent,
       "Number the files of File > Open Recent (\"1.  notes.txt\").", nullptr},
      {"grey-while-inactive", 0, 0, G_OPTION_ARG_INT, &greyWhileInactiveMs,
       "Grey Edit > Cut and Copy while the window is not active, until MS milliseconds after it "
       "is active again.",
       "MS"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  g_set_prgname("tavrel-sample-app-gtk");
  GError* error = nullptr;
  if (!gtk_init_with_args(&argc, &argv, "- a window with a known menu bar, for tests", options,
                          nullptr, &error)) {
    g_printerr("tavrel-sample-app-gtk: %s\n", error != nullptr ? error->message : "no display");
    g_clear_error(&error);
    return 1;
  }
  g_set_application_name(std::string(sample::kWindowTitle).c_str());

  if (answerDelayMs > 0) {
    DBusConnection* bus = atspi_get_a11y_bus();
    if (bus == nullptr || !dbus_connection_add_filter(bus, delayCall, nullptr, nullptr)) {
      g_printerr("tavrel-sample-app-gtk: no accessibility bus to delay answers on\n");
      return 1;
    }
    if (delayOnHup) {
      answersDelayed = FALSE;
      g_unix_signal_add(SIGHUP, delayAnswers, nullptr);
    }
  }

  sample::PressRecord record(pressLog != nullptr ? pressLog : "");
  if (!record.ok()) return 1;
  sample::PressRecord relabels(relabelLog != nullptr ? relabelLog : "");
  if (!relabels.ok()) return 1;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), std::string(sample::kWindowTitle).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkAccelGroup* accelGroup = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), accelGroup);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* menuBar = gtk_menu_bar_new();
  gtk_box_pack_start(GTK_BOX(box), menuBar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new(std::string(sample::kWindowTitle).c_str()), TRUE,
                     TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  const std::string saveAsMode = saveAs != nullptr ? saveAs : "";
  MenuBuilder builder(GTK_WINDOW(window), menuBar, accelGroup, record,
                      sample::busyMilliseconds(busyMs != nullptr ? busyMs : ""),
                      saveAsMode == "plain"      ? SaveAs::dialogWithoutShortcut
                      : saveAsMode == "shortcut" ? SaveAs::dialog
                                                 : SaveAs::table);
  builder.build();
  builder.buildGenerated(std::clamp(generated, 0, 100000));
  if (recentOnSignal) {
    builder.recordRelabelsIn(relabels);
    g_unix_signal_add(SIGUSR1, &MenuBuilder::onAddSignal, &builder);
    g_unix_signal_add(SIGUSR2, &MenuBuilder::onRemoveSignal, &builder);
  }
  builder.buildDeep(std::clamp(deep, 0, 1000));
  if (picker) builder.buildPicker();
  builder.buildChanging(changingMs);
  if (numberedRecent) builder.numberRecent();
  std::optional<GreyWhileInactive> greyed;
  if (greyWhileInactiveMs >= 0) {
    greyed.emplace(GTK_WINDOW(window), menuBar, greyWhileInactiveMs);
    if (!greyed->ok()) {
      g_printerr("tavrel-sample-app-gtk: no Edit > Cut and Copy to grey\n");
      return 1;
    }
  }
  gtk_widget_show_all(box);
  gtk_widget_show(window);
  gtk_main();
  g_free(pressLog);
  g_free(busyMs);
  g_free(saveAs);
  return 0;
}
