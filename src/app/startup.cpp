/*
 * Puts the application together and starts it. It makes a per-run invoke key and installs bridge
 * scripts built from that key. It then registers the services, the empty download record, the
 * dispatcher and the setup hook. Next it builds the configuration record on its own large-stack
 * thread, builds the app and runs its loop. A failure to read the random source, create that
 * thread, produce the record or build the app ends the process.
 */
#include "app/startup.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/diagnostics.hpp"
#include "common/error.hpp"
#include "config/app_context.hpp"
#include "downloads/downloads.hpp"
#include "app/services.hpp"
#include "app/setup.hpp"
#include "webview/app.hpp"
#include "webview/page_bridge.hpp"
#include "z85/z85.hpp"

namespace quenmar::app {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Handed to the thread by pointer: the assets are moved in and the result is filled by
// context_thread_main. The job lives on the caller's stack and is read only after the join.
struct ContextJob {
    config::AssetTable assets;
    std::unique_ptr<config::AppContext> result;
};

std::shared_ptr<const config::AppContext> build_context_on_thread() {
    ContextJob job{config::embedded_assets(), nullptr};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            pthread_setname_np(pthread_self(), "q-context");
            auto* j = static_cast<ContextJob*>(p);
            config::context_thread_main(std::move(j->assets), &j->result);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    // pthread_create returns its error number rather than setting errno, so rc is what gets passed
    // to strerror.
    if (rc != 0) die(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (!job.result) die("the configuration record was not built");
    return std::shared_ptr<const config::AppContext>(std::move(job.result));
}

}  // namespace

// Loops until all 16 bytes are filled: EINTR retries, a short read continues from where it
// stopped, and a zero or an error result ends the process.
std::string make_invoke_key() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die(std::string("failed to read the random source for the invoke key: ") + std::strerror(errno));
        got += std::size_t(n);
    }
    return *z85::encode(bytes);
}

// The bridge scripts, services, dispatcher and setup hook are all set before build, which receives
// the context. If build fails, the message is logged and the process aborts.
void run(int argc, char** argv) {
    webview::App& app = webview::App::get();
    // 1. The invoke key and the bridge scripts made from it.
    app.set_bridge_scripts(webview::make_bridge_scripts(make_invoke_key()));
    // 2. The services, in their order.
    for (auto& service : standard_services()) app.register_service(std::move(service));
    // 3. The empty download record.
    app.manage(std::make_shared<downloads::Downloads>());
    // 4. Command dispatcher and setup hook.
    app.set_invoke_handler(command_dispatcher());
    app.set_setup(setup_app);
    // 5. The configuration record, on its own thread.
    auto context = build_context_on_thread();
    // 6. Build; 7. run.
    if (auto built = app.build(argc, argv, std::move(context)); !built) {
        log_line("Quenmar kabuğu başlatılamadı: " + built.error().message);
        std::abort();
    }
    app.run();
}

void app_main(int argc, char** argv) { run(argc, argv); }

}  // namespace quenmar::app
