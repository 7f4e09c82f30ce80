/*
 * Shows tray icons through an application-indicator library opened with dlopen on first use,
 * handing it PNG files written into a per-user folder. create_tray rejects a used id, builds the
 * optional popup menu, and makes a TrayImpl whose show writes image 0 and creates the indicator,
 * then records it in a mutex-guarded, process-wide map. Each set_image runs on the main thread,
 * deletes the current file and writes the new image under a new counter. The app's cleanup
 * releases every registered tray, and decode_png turns PNG bytes into packed RGBA.
 */
#include "webview/tray.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "common/files.hpp"
#include "gobj/gobj.hpp"
#include "webview/main_thread.hpp"
#include "webview/menu.hpp"

namespace quenmar::webview {
namespace {

// The indicator's C interface, looked up by name (the library has no headers on a user's machine).
struct IndicatorApi {
    void* (*create)(const char* id, const char* icon_name, int category) = nullptr;
    void (*set_status)(void* indicator, int status) = nullptr;
    void (*set_icon_theme_path)(void* indicator, const char* path) = nullptr;
    void (*set_icon_full)(void* indicator, const char* icon_name, const char* icon_desc) = nullptr;
    void (*set_menu)(void* indicator, GtkMenu* menu) = nullptr;
};

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusPassive = 0;
constexpr int kStatusActive = 1;

// dlerror is cleared first so that a stale error from an earlier call is not taken for this
// lookup's; a null symbol with no error text gets a generated message.
template <class Fn>
bool lookup(void* library, const char* name, Fn& out, std::string& error) {
    dlerror();
    void* symbol = dlsym(library, name);
    if (!symbol) {
        const char* e = dlerror();
        error = e ? e : quenmar::format("{}: symbol not found", name);
        return false;
    }
    out = reinterpret_cast<Fn>(symbol);
    return true;
}

// Tries each library in menus::kIndicatorLibraries in order and returns the first that opens with
// all five symbols, closing any library that lacks one; each failure's text is kept at that
// library's index, and when none works die reports them all.
IndicatorApi load_indicator() {
    std::array<std::string, 4> errors;
    for (std::size_t i = 0; i < menus::kIndicatorLibraries.size(); ++i) {
        void* library = dlopen(menus::kIndicatorLibraries[i], RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* e = dlerror();
            errors[i] = e ? e : menus::kIndicatorLibraries[i];
            continue;
        }
        IndicatorApi api;
        std::string& e = errors[i];
        if (lookup(library, "app_indicator_new", api.create, e) &&
            lookup(library, "app_indicator_set_status", api.set_status, e) &&
            lookup(library, "app_indicator_set_icon_theme_path", api.set_icon_theme_path, e) &&
            lookup(library, "app_indicator_set_icon_full", api.set_icon_full, e) &&
            lookup(library, "app_indicator_set_menu", api.set_menu, e))
            return api;  // the library stays loaded for the process
        dlclose(library);
    }
    die(menus::indicator_load_failure(errors));
}

// The function-local static runs load_indicator once, on the first call, with the initialisation
// made thread-safe by the language.
const IndicatorApi& indicator() {
    static const IndicatorApi api = load_indicator();
    return api;
}

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// The folder is created with its parents; it must be a real folder of this user, so that nobody
// else can place a link where the image is written.
Result<> ensure_folder(const std::string& folder) {
    // The umask filters mode 0777, and an existing folder also counts as success.
    if (g_mkdir_with_parents(folder.c_str(), 0777) != 0)
        return failf("cannot create the tray image folder {}: {}", folder, std::strerror(errno));
    struct stat st{};
    // lstat, not stat: a symbolic link at the folder path is seen as a link, fails the directory
    // check and is never followed.
    if (lstat(folder.c_str(), &st) != 0)
        return failf("cannot read the tray image folder {}: {}", folder, std::strerror(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return failf("the tray image folder {} is not a folder of this user", folder);
    return {};
}

// The pixels must be exactly width × height × 4 bytes, so a 16 × 16 image needs 1024. The pixbuf
// wraps them without copying, with a row stride of width × 4, and the PNG is copied out of GLib's
// buffer.
Result<std::string> encode_png(const menus::RgbaPixels& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != std::size_t(image.width) * std::size_t(image.height) * 4)
        return fail("the tray image has no pixels");
    auto pixbuf = gobj::Ref<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
        image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4, nullptr, nullptr));
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", &error, nullptr))
        return std::unexpected(gobj::take_error(error, "cannot encode the tray image"));
    gobj::Chars held(buffer);
    return std::string(buffer, size);
}

Result<> write_file(const std::string& path, const std::string& bytes) {
    if (auto written = files::replace(path, bytes); !written)
        return failf("cannot write {}: {}", path, std::strerror(written.error()));
    return {};
}

class TrayImpl final : public Tray {
public:
    TrayImpl(std::string id, std::string tooltip, std::string folder)
        : id_(std::move(id)), tooltip_(std::move(tooltip)), folder_(std::move(folder)) {}
    ~TrayImpl() override { release(); }

    const std::string& id() const override { return id_; }
    const std::string& tooltip() const override { return tooltip_; }

    // The whole change runs on the main thread through on_main_and_wait, and the lambda's result
    // is what the caller gets; a released tray, with no indicator, is refused.
    Result<> set_image(menus::RgbaPixels image) override {
        return on_main_and_wait([this, image = std::move(image)]() -> Result<> {
            if (!indicator_) return fail("the tray icon has been released");
            remove_file();
            // The counter is part of the file name, so each image gets a new name: the first
            // set_image after show writes counter 1.
            ++counter_;
            auto path = write_image(image);
            if (!path) return std::unexpected(path.error());
            indicator().set_icon_full(indicator_.get(), path->c_str(), "icon");
            return {};
        });
    }

    // Writes the first image (counter 0) and creates the indicator with it and the menu.
    Result<> show(const std::optional<menus::RgbaPixels>& image, GtkWidget* menu) {
        // With no image the path stays empty: the indicator is created with an empty icon name,
        // and set_icon_full is skipped.
        std::string path;
        if (image) {
            auto written = write_image(*image);
            if (!written) return std::unexpected(written.error());
            path = *written;
        }
        const IndicatorApi& api = indicator();
        const std::string ident = menus::indicator_id(id_);
        indicator_ = gobj::Ref<GObject>::adopt(
            static_cast<GObject*>(api.create(ident.c_str(), path.c_str(), kCategoryApplicationStatus)));
        // When creation fails there is no indicator, and the image file just written is deleted.
        if (!indicator_) {
            remove_file();
            return failf("cannot create the tray indicator {}", ident);
        }
        api.set_status(indicator_.get(), kStatusActive);
        api.set_icon_theme_path(indicator_.get(), folder_.c_str());
        if (!path.empty()) api.set_icon_full(indicator_.get(), path.c_str(), "icon");
        if (menu) {
            // The tray holds its own reference to the menu, so the menu lives on after create_tray
            // drops its reference.
            menu_ = gobj::Ref<GtkWidget>::ref(menu);
            api.set_menu(indicator_.get(), GTK_MENU(menu));
        }
        return {};
    }

    // At the orderly end: the indicator goes passive and its file is deleted.
    void release() {
        // Nothing happens for a tray that is already released or was never shown, so cleanup and
        // the destructor can both call this.
        if (!indicator_) return;
        indicator().set_status(indicator_.get(), kStatusPassive);
        remove_file();
        indicator_ = {};
    }

private:
    // Encodes first, then checks the folder, then writes; path_ changes only after a successful
    // write.
    Result<std::string> write_image(const menus::RgbaPixels& image) {
        auto bytes = encode_png(image);
        if (!bytes) return std::unexpected(bytes.error());
        if (auto folder = ensure_folder(folder_); !folder) return std::unexpected(folder.error());
        std::string path = folder_ + "/" + menus::tray_image_file_name(id_, counter_);
        if (auto written = write_file(path, *bytes); !written) return std::unexpected(written.error());
        path_ = path;
        return path;
    }

    void remove_file() {
        if (path_.empty()) return;
        unlink(path_.c_str());
        path_.clear();
    }

    std::string id_;
    std::string tooltip_;
    std::string folder_;
    unsigned counter_ = 0;
    std::string path_;  // the file the indicator shows now
    gobj::Ref<GObject> indicator_;
    gobj::Ref<GtkWidget> menu_;
};

// Trays by id, with the map guarded by the mutex; nothing is ever erased, so a registered tray
// lives until the process ends.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<TrayImpl>> trays;
    bool cleanup_registered = false;  // main thread
};

Registry& registry() {
    static auto* r = new Registry();  // lives for the process: icons stay until it ends
    return *r;
}

}  // namespace

// Writes the whole span into a PNG-only loader and closes it (also after a failed write). Adds an
// alpha channel when one is missing, then copies the pixels row by row into a packed RGBA vector.
Result<menus::RgbaPixels> decode_png(std::span<const std::uint8_t> png) {
    GError* error = nullptr;
    auto loader = gobj::Ref<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", &error));
    if (!loader) return std::unexpected(gobj::take_error(error, "no PNG loader"));
    if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error)) {
        gdk_pixbuf_loader_close(loader.get(), nullptr);
        return std::unexpected(gobj::take_error(error, "cannot decode the PNG image"));
    }
    if (!gdk_pixbuf_loader_close(loader.get(), &error))
        return std::unexpected(gobj::take_error(error, "cannot decode the PNG image"));
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!decoded) return fail("cannot decode the PNG image");
    auto rgba = gobj::Ref<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
    if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 || gdk_pixbuf_get_n_channels(rgba.get()) != 4)
        return fail("the PNG image is not 8-bit RGBA");
    menus::RgbaPixels out;
    out.width = gdk_pixbuf_get_width(rgba.get());
    out.height = gdk_pixbuf_get_height(rgba.get());
    // Pixbuf rows can be padded, so each row is read at y × stride and only width × 4 bytes are
    // kept: a 3-pixel row copies 12 bytes even when the stride is 16.
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
    out.rgba.reserve(std::size_t(out.width) * std::size_t(out.height) * 4);
    for (int y = 0; y < out.height; ++y) {
        const guint8* row = pixels + std::size_t(y) * std::size_t(stride);
        out.rgba.insert(out.rgba.end(), row, row + std::size_t(out.width) * 4);
    }
    return out;
}

// A duplicate id fails before anything is built, and a menu or indicator failure returns before
// the tray is registered.
Result<std::shared_ptr<Tray>> create_tray(App& app, TrayBuilder builder) {
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (r.trays.contains(builder.id)) return failf("a tray icon with the id `{}` already exists", builder.id);
    }
    gobj::Ref<GtkWidget> menu;
    if (builder.menu) {
        auto built = build_popup_menu(app, *builder.menu);
        if (!built) return std::unexpected(built.error());
        menu = std::move(*built);
    }
    auto tray = std::make_shared<TrayImpl>(builder.id, builder.tooltip, menus::tray_image_folder(env_value, unsigned(geteuid())));
    auto shown = tray->show(builder.icon, menu.get());  // the tray takes its own reference
    if (!shown) return std::unexpected(shown.error());
    {
        std::lock_guard lock(r.mutex);
        r.trays.emplace(builder.id, tray);
    }
    // The cleanup hook is added once, on the first successful creation; because it reads the map
    // when it runs, it also releases trays created later.
    if (!r.cleanup_registered) {
        r.cleanup_registered = true;
        app.on_cleanup([] {
            // The map is copied under the lock, and the trays are released outside it, so release
            // never runs with the mutex held.
            std::map<std::string, std::shared_ptr<TrayImpl>> trays;
            {
                std::lock_guard lock(registry().mutex);
                trays = registry().trays;
            }
            for (auto& [id, t] : trays) t->release();
        });
    }
    return std::shared_ptr<Tray>(tray);
}

std::shared_ptr<Tray> find_tray(const std::string& id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.trays.find(id);
    return it == r.trays.end() ? nullptr : it->second;
}

}  // namespace quenmar::webview
