#pragma once
// The post-update message box (GTK, main thread) and the blocking-pool task that waits for it.
#include <functional>
#include <string>

namespace quenmar::updater::gtk {

// An information box, modal, without a parent window: the title as window title and bold text,
// the body below it, selectable labels, one "Tamam" button. done runs once it has been closed.
// Main thread only.
void show_message_box(const std::string& title, const std::string& body, std::function<void()> done);

// Posts the box to the main thread and blocks the calling (blocking-pool) thread until it is closed.
void post_update_notice_task(std::string title, std::string body);

}  // namespace quenmar::updater::gtk
