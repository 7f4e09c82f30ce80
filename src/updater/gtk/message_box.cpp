#include "updater/gtk/message_box.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "webview/runtime.hpp"

namespace quenmar::updater::gtk {
namespace {

void make_selectable(GtkWidget* widget, gpointer) {
    if (GTK_IS_LABEL(widget)) gtk_label_set_selectable(GTK_LABEL(widget), TRUE);
}

}  // namespace

void show_message_box(const std::string& title, const std::string& body, std::function<void()> done) {
    // "%s": the texts are shown as they are, percent signs in release notes included.
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
    GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), "Tamam", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_container_foreach(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))),
                          make_selectable, nullptr);
    auto* callback = new std::function<void()>(std::move(done));
    // Tamam, the window's close control and Escape all end in "response".
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
            auto* cb = static_cast<std::function<void()>*>(data);
            std::function<void()> fn = std::move(*cb);
            *cb = nullptr;
            gtk_widget_destroy(GTK_WIDGET(d));
            if (fn) fn();
        }),
        callback, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
    // A selectable label would take the focus and show its text selected; the button takes it.
    gtk_widget_grab_focus(ok);
}

void post_update_notice_task(std::string title, std::string body) {
    auto closed = std::make_shared<std::promise<void>>();
    auto future = closed->get_future();
    webview::Runtime::post_main([title = std::move(title), body = std::move(body), closed] {
        show_message_box(title, body, [closed] { closed->set_value(); });
    });
    future.wait();  // the answer itself does not matter
}

}  // namespace quenmar::updater::gtk
