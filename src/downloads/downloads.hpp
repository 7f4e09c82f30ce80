#pragma once
// Run-time state of download handling: chosen destinations, downloads cancelled to ask for a
// folder, and whether a folder dialog is open. Nothing of it is persisted.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace quenmar::downloads {

class Downloads {
public:
    // pending: URL text -> destination chosen when the download was requested.
    void set_pending(const std::string& url, std::string path) {
        std::lock_guard lock(pending_mutex_);
        pending_[url] = std::move(path);
    }
    std::optional<std::string> take_pending(const std::string& url) {
        std::lock_guard lock(pending_mutex_);
        auto it = pending_.find(url);
        if (it == pending_.end()) return std::nullopt;
        std::string path = std::move(it->second);
        pending_.erase(it);
        return path;
    }
    // cancelled: URL texts of downloads cancelled because no folder was set.
    void add_cancelled(const std::string& url) {
        std::lock_guard lock(cancelled_mutex_);
        cancelled_.insert(url);
    }
    bool take_cancelled(const std::string& url) {
        std::lock_guard lock(cancelled_mutex_);
        return cancelled_.erase(url) > 0;
    }
    // picker_open: the caller that moves it from false to true owns the dialog.
    bool try_open_picker() {
        bool expected = false;
        return picker_open_.compare_exchange_strong(expected, true);
    }
    void close_picker() { picker_open_.exchange(false); }
    bool picker_open() const { return picker_open_.load(); }

private:
    std::mutex pending_mutex_;
    std::map<std::string, std::string> pending_;
    std::mutex cancelled_mutex_;
    std::set<std::string> cancelled_;
    std::atomic<bool> picker_open_{false};
};

}  // namespace quenmar::downloads
