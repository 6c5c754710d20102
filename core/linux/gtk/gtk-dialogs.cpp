// Message boxes of the module.
#include "core/linux/gtk/gtk-ui.h"

#include <algorithm>
#include <string>

namespace gtkui {
namespace {

UiModuleDialogResponder g_responder = nullptr;

// The responder answers a dialog once it is on screen, as a user would: on
// the next turn of the loop, which by then runs the dialog.
gboolean Respond(gpointer data) {
  GtkWidget* dialog = GTK_WIDGET(data);
  // By the time this runs, the dialog may have been closed or the responder cleared; either gives
  // 0, which leaves the dialog alone.
  const int response = g_responder != nullptr && gtk_widget_get_mapped(dialog) ? g_responder(dialog) : 0;
  if (response != 0) gtk_dialog_response(GTK_DIALOG(dialog), response);
  g_object_unref(dialog);
  return G_SOURCE_REMOVE;
}

void OnMapped(GtkWidget* dialog, gpointer) {
  // The reference keeps the widget's memory valid until Respond runs, even if the dialog is
  // destroyed first; Respond drops it.
  if (g_responder != nullptr) g_idle_add(Respond, g_object_ref(dialog));
}

GtkMessageType MessageType(int type) {
  // The second hex digit picks the icon and MessageBox takes the buttons from the lowest: 0x34 is
  // a warning with Yes and No.
  switch (type & 0xf0) {
    case 0x10:
      return GTK_MESSAGE_ERROR;
    case 0x30:
      return GTK_MESSAGE_WARNING;
    case 0x20:
      return GTK_MESSAGE_QUESTION;
    default:
      return GTK_MESSAGE_INFO;
  }
}

// Response ids are the answers themselves: 1 OK, 2 Cancel, 6 Yes, 7 No.
void AddButtons(GtkDialog* dialog, int buttons) {
  switch (buttons) {
    case 1:
      gtk_dialog_add_buttons(dialog, "Ok", 1, "Cancel", 2, nullptr);
      break;
    case 3:
      gtk_dialog_add_buttons(dialog, "Yes", 6, "No", 7, "Cancel", 2, nullptr);
      break;
    case 4:
      gtk_dialog_add_buttons(dialog, "Yes", 6, "No", 7, nullptr);
      break;
    default:
      gtk_dialog_add_buttons(dialog, "Ok", 1, nullptr);
      break;
  }
  gtk_dialog_set_default_response(dialog, buttons == 3 || buttons == 4 ? 6 : 1);
}

// A box closed without a button: Cancel, or No where there is no Cancel.
int Dismissed(int buttons) { return buttons == 4 ? 7 : 2; }

}  // namespace

int MessageBox(const char* text, const char* caption, int type) {
  const int buttons = type & 0xf;
  // Both texts go through "%s", so a percent sign in them is shown and not read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, MessageType(type), GTK_BUTTONS_NONE, "%s", caption);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text);
  gtk_window_set_title(GTK_WINDOW(dialog), caption);
  AddButtons(GTK_DIALOG(dialog), buttons);
  g_signal_connect(dialog, "map", G_CALLBACK(OnMapped), nullptr);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Closing the box makes gtk_dialog_run return one of GTK's negative ids, such as
  // GTK_RESPONSE_DELETE_EVENT, which matches no button and is mapped by Dismissed.
  if (response == 1 || response == 2 || response == 6 || response == 7) return response;
  return Dismissed(buttons);
}

void SetDialogResponder(UiModuleDialogResponder responder) { g_responder = responder; }

const char* Choose(void* parent, const char* title, const char* start_path, const char* start_file,
                   const char* desc, const char* ext, bool folder) {
  // Static so that the returned pointer outlives the call; the next call overwrites it, so callers
  // must copy the path first. It stays empty when nothing is chosen.
  static std::string chosen;
  chosen.clear();
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title, parent != nullptr ? GTK_WINDOW(parent) : nullptr,
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "Cancel",
      GTK_RESPONSE_CANCEL, folder ? "Select" : "Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_create_folders(chooser, folder);
  if (*start_path != '\0') gtk_file_chooser_set_current_folder(chooser, start_path);
  if (!folder && *start_file != '\0') {
    // With a start path the name is joined to it: "/tmp" and "a.txt" give "/tmp/a.txt". Without
    // one, start_file is used as it stands.
    const std::string file = *start_path != '\0' ? std::string(start_path) + "/" + start_file : start_file;
    gtk_file_chooser_select_filename(chooser, file.c_str());
  }
  if (!folder && *ext != '\0') {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, *desc != '\0' ? desc : ext);
    std::string patterns = ext;
    // "*.png;*.jpg" has 11 characters: the first pass ends at 5, the second starts at 6 and,
    // finding no further semicolon, ends at 11; start becomes 12 and the loop stops. Empty pieces,
    // as from ";;", are skipped.
    for (size_t start = 0; start <= patterns.size();) {
      const size_t end = std::min(patterns.find(';', start), patterns.size());
      const std::string pattern = patterns.substr(start, end - start);
      if (!pattern.empty()) gtk_file_filter_add_pattern(filter, pattern.c_str());
      start = end + 1;
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // The responder also answers file choosers; to accept one it has to return GTK_RESPONSE_ACCEPT,
  // which is negative, so Respond tests for nonzero.
  g_signal_connect(dialog, "map", G_CALLBACK(OnMapped), nullptr);
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      chosen = name;  // whole, however long
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  return chosen.c_str();
}

}  // namespace gtkui
