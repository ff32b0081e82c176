/*
 * Shows message and file dialogs through GTK without blocking: a call builds the dialog, connects
 * its signals and returns while it is still open. The caller's callback lives in a heap state
 * object that the signal handlers use and a closure notifier frees when the connection goes away.
 * The callback is moved out before it is called, so a later signal finds none and cannot answer
 * twice.
 */
#include "platform/gtk/dialogs.h"

#include <cctype>

namespace kestrin::gtk {
namespace {

// Button labels are mnemonics in GTK: a literal underscore must be doubled to show.
std::string literal_label(const std::string& label) {
  std::string out;
  for (char c : label) {
    out.push_back(c);
    // "save_all" becomes "save__all", which GTK draws with a single underscore.
    if (c == '_') out.push_back('_');
  }
  return out;
}

// Shared by the response and destroy handlers of one message dialog. Pressing OK runs
// answer(true); destroying the widget then runs answer(false), which finds no callback and does
// nothing.
struct MessageState {
  std::function<void(bool)> done;
  void answer(bool confirmed) {
    if (!done) return;
    auto d = std::move(done);
    // A moved-from std::function has an unspecified value, so it is cleared by hand; a nested
    // answer during the call then returns at the first test.
    done = nullptr;
    d(confirmed);
  }
};

struct PickState {
  PickDone done;
  FileDialog::Mode mode;
};

class GtkDialogs final : public DialogBackend {
 public:
  void message(GtkWindow* parent, MessageDialog dialog, std::function<void(bool)> done) override {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (dialog.kind == MessageDialog::Kind::kWarning) type = GTK_MESSAGE_WARNING;
    if (dialog.kind == MessageDialog::Kind::kError) type = GTK_MESSAGE_ERROR;
    bool titled = !dialog.title.empty();
    // The text goes through "%s" because GTK expects a printf format, and a percent sign in it
    // would otherwise be read as a directive. With a title, the title is the headline and the
    // message goes below it; without one, the message is the headline.
    GtkWidget* w =
        gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s",
                               titled ? dialog.title.c_str() : dialog.message.c_str());
    if (titled) {
      gtk_window_set_title(GTK_WINDOW(w), dialog.title.c_str());
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(w), "%s", dialog.message.c_str());
    }
    // Without a cancel label the dialog has just the OK button. Closing it another way still
    // reports false, since only the accept response confirms.
    if (dialog.cancel_label)
      gtk_dialog_add_button(GTK_DIALOG(w), literal_label(*dialog.cancel_label).c_str(),
                            GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(w), literal_label(dialog.ok_label).c_str(),
                          GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(w), parent != nullptr);

    // Owned by the destroy connection below, whose notifier deletes it. The response handler uses
    // the same pointer and must not free it.
    auto* state = new MessageState{std::move(done)};
    g_signal_connect(w, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                       static_cast<MessageState*>(p)->answer(response == GTK_RESPONSE_ACCEPT);
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     state);
    // A dialog destroyed with its window still answers, as a cancel.
    g_signal_connect_data(
        w, "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer p) { static_cast<MessageState*>(p)->answer(false); }),
        state, [](gpointer p, GClosure*) { delete static_cast<MessageState*>(p); },
        GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(w));
  }

  void pick(GtkWindow* parent, FileDialog dialog, PickDone done) override {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* title = "Open File";
    switch (dialog.mode) {
      case FileDialog::Mode::kOpenFile:
        break;
      case FileDialog::Mode::kOpenFiles:
        title = "Open Files";
        break;
      case FileDialog::Mode::kOpenFolder:
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        title = "Select Folder";
        break;
      case FileDialog::Mode::kSave:
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
        title = "Save File";
        break;
    }
    // The pointer refers to the by-value parameter, which outlives the call that reads it.
    if (!dialog.title.empty()) title = dialog.title.c_str();
    // The two null labels let GTK supply its own button texts.
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), parent != nullptr);
    gtk_file_chooser_set_select_multiple(chooser, dialog.mode == FileDialog::Mode::kOpenFiles);
    // The result is read as file names, not URIs, so the choice is limited to local files.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (dialog.mode == FileDialog::Mode::kSave)
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    apply_default_path(chooser, dialog);
    for (const auto& [name, extensions] : dialog.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, name.c_str());
      for (const auto& ext : extensions)
        gtk_file_filter_add_pattern(filter, case_insensitive_pattern(ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }

    auto* state = new PickState{std::move(done), dialog.mode};
    g_signal_connect_data(
        native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
          auto* s = static_cast<PickState*>(p);
          // Stays nullopt for every response but accept, so a cancel and an accept without names
          // look the same to the caller.
          std::optional<std::vector<std::filesystem::path>> picked;
          if (response == GTK_RESPONSE_ACCEPT) {
            picked.emplace();
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
            // GTK hands over both the list and its strings: each name is freed once the path has
            // copied it, and the list cells after the loop.
            for (GSList* n = names; n; n = n->next) {
              picked->emplace_back(static_cast<char*>(n->data));
              g_free(n->data);
            }
            g_slist_free(names);
            if (picked->empty()) picked.reset();
          }
          if (s->done) {
            auto cb = std::move(s->done);
            s->done = nullptr;
            cb(std::move(picked));
          }
          // Comes last, because dropping the final reference can run the notifier that deletes the
          // state used above.
          g_object_unref(d);  // the reference taken at creation
        }),
        state, [](gpointer p, GClosure*) { delete static_cast<PickState*>(p); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  }

 private:
  // A default path that is a folder is simply opened. Otherwise the dialog starts in the parent
  // folder if that exists, and the last part is used by mode: saving proposes it as the name even
  // when no such file exists, while opening selects it only if it does.
  static void apply_default_path(GtkFileChooser* chooser, const FileDialog& dialog) {
    if (!dialog.default_path) return;
    namespace fs = std::filesystem;
    const fs::path& p = *dialog.default_path;
    std::error_code ec;
    // The error_code overloads turn a missing or unreadable path into false, where the others
    // could throw.
    if (fs::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
      return;
    }
    if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec))
      gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    if (dialog.mode == FileDialog::Mode::kSave) {
      if (!p.filename().empty()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else if (fs::exists(p, ec)) {
      gtk_file_chooser_select_filename(chooser, p.c_str());
    }
  }
};

}  // namespace

// Each letter becomes a two-letter class and digits stay as they are: "wav" gives "*.[wW][aA][vV]"
// and "mp3" gives "*.[mM][pP]3". An empty extension or "*" matches every file.
std::string case_insensitive_pattern(const std::string& extension) {
  if (extension == "*" || extension.empty()) return "*";
  std::string out = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      out += '?';  // a pattern character in an extension matches itself loosely
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::unique_ptr<DialogBackend> gtk_dialogs() {
  return std::make_unique<GtkDialogs>();
}

}  // namespace kestrin::gtk
