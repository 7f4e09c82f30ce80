/*
 * Stands in for a real window by answering every query from plain fields and applying every change
 * to those fields. Each query goes through ask, which records its name in queries and returns
 * either the field or a failure when fail equals that name. Each change goes through change, which
 * fails when fail equals the first word of the change's text; otherwise it appends the text to
 * log, updates the field and then calls during. finder turns a set of these fakes into a
 * FindWindow lookup by name. The lookup returns forwarding handles, so a test can still inspect
 * the same fake after the code under test has dropped the handle.
 */
#pragma once
// A window that answers from fields, logs every change made to it, and can be told to fail one
// query or operation by name.
#include <functional>
#include <string>
#include <vector>

#include "common/format.hpp"
#include "window_state/state.hpp"

namespace wstest {

using namespace quenmar;
using namespace quenmar::window_state;

struct FakeWindow final : WindowControl {
    std::string name = "main";
    // The defaults are a hidden, decorated 1280 by 800 window at the origin, on one 1920 by 1080
    // screen.
    bool maximized = false, minimized = false, fullscreen = false, decorated = true, visible = false;
    PhysicalSize size{1280, 800};
    PhysicalPosition position{0, 0};
    std::vector<MonitorRect> screens{{0, 0, 1920, 1080}};

    std::vector<std::string> log;      // changes, in order
    std::vector<std::string> queries;  // questions, in order
    // A query fails when this holds its exact name, such as "inner_size". A change fails when this
    // holds the first word of its log text, such as "move", "size", "decorations" or "fullscreen";
    // that word matches whichever value was passed.
    std::string fail;                  // the query or change that fails
    // Receives the full change text after the field has already been updated, so a test can react
    // partway through a sequence of changes.
    std::function<void(const std::string&)> during;  // called inside every change

    const std::string& label() const override { return name; }

    Result<bool> is_maximized() override { return ask("is_maximized", maximized); }
    Result<bool> is_minimized() override { return ask("is_minimized", minimized); }
    Result<bool> is_fullscreen() override { return ask("is_fullscreen", fullscreen); }
    Result<bool> is_decorated() override { return ask("is_decorated", decorated); }
    Result<bool> is_visible() override { return ask("is_visible", visible); }
    Result<PhysicalSize> inner_size() override { return ask("inner_size", size); }
    Result<PhysicalPosition> outer_position() override { return ask("outer_position", position); }
    Result<std::vector<MonitorRect>> monitors() override { return ask("monitors", screens); }

    Result<> set_decorations(bool on) override {
        return change(format("decorations {}", on), [&] { decorated = on; });
    }
    Result<> set_outer_position(PhysicalPosition p) override {
        return change(format("move {} {}", p.x, p.y), [&] { position = p; });
    }
    Result<> set_inner_size(PhysicalSize s) override {
        return change(format("size {} {}", s.width, s.height), [&] { size = s; });
    }
    Result<> maximize() override { return change("maximize", [&] { maximized = true; }); }
    Result<> set_fullscreen(bool on) override {
        return change(format("fullscreen {}", on), [&] { fullscreen = on; });
    }
    Result<> show() override { return change("show", [&] { visible = true; }); }
    // Logged as "focus" but changes no field.
    Result<> set_focus() override { return change("focus", [] {}); }

private:
    template <class T>
    Result<T> ask(const char* what, const T& value) {
        queries.push_back(what);
        // The failure message reads "<name> failed", for example "inner_size failed".
        if (fail == what) return quenmar::failf("{} failed", what);
        return value;
    }
    template <class F>
    Result<> change(const std::string& what, F apply) {
        // For example, "move 30 40" gives "move". "maximize" has no space, so find returns npos
        // and substr keeps the whole text.
        const std::string verb = what.substr(0, what.find(' '));
        // A failed change is not logged, not applied and not passed to during.
        if (fail == verb) return quenmar::failf("{} failed", verb);
        log.push_back(what);
        apply();
        if (during) during(what);
        return {};
    }
};

inline FindWindow finder(std::vector<FakeWindow*> windows) {
    // The lambda copies the pointers, not the fakes, so each fake must outlive the returned
    // FindWindow.
    return [windows](const std::string& label) -> std::unique_ptr<WindowControl> {
        for (FakeWindow* w : windows) {
            // When several fakes share a name, the first one in the list is returned.
            if (w->name != label) continue;
            // A forwarding handle, so the test keeps looking at the same fake.
            struct Handle final : WindowControl {
                FakeWindow* w;
                explicit Handle(FakeWindow* f) : w(f) {}
                const std::string& label() const override { return w->label(); }
                Result<bool> is_maximized() override { return w->is_maximized(); }
                Result<bool> is_minimized() override { return w->is_minimized(); }
                Result<bool> is_fullscreen() override { return w->is_fullscreen(); }
                Result<bool> is_decorated() override { return w->is_decorated(); }
                Result<bool> is_visible() override { return w->is_visible(); }
                Result<PhysicalSize> inner_size() override { return w->inner_size(); }
                Result<PhysicalPosition> outer_position() override { return w->outer_position(); }
                Result<std::vector<MonitorRect>> monitors() override { return w->monitors(); }
                Result<> set_decorations(bool on) override { return w->set_decorations(on); }
                Result<> set_outer_position(PhysicalPosition p) override { return w->set_outer_position(p); }
                Result<> set_inner_size(PhysicalSize s) override { return w->set_inner_size(s); }
                Result<> maximize() override { return w->maximize(); }
                Result<> set_fullscreen(bool on) override { return w->set_fullscreen(on); }
                Result<> show() override { return w->show(); }
                Result<> set_focus() override { return w->set_focus(); }
            };
            return std::make_unique<Handle>(w);
        }
        // No fake with that label gives a null result; finder({}) therefore finds no window at
        // all.
        return nullptr;
    };
}

}  // namespace wstest
