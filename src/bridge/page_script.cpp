#include "bridge/page_script.hpp"

#include "common/format.hpp"

namespace quenmar::bridge {

std::string once_per_global(std::size_t index, std::string_view source) {
    // The guard on the first line, so that the source keeps its line numbers but one.
    const std::string name = quenmar::format("__QUENMAR_ONCE_{}__", index);
    return quenmar::format("if (window.{} !== true) {{ Object.defineProperty(window, '{}', {{ value: true }});\n", name,
                           name) +
           std::string(source) + "\n}\n";
}

std::vector<std::string> document_start_sources(const std::vector<PageScript>& scripts) {
    std::vector<std::string> out;
    out.reserve(scripts.size());
    for (std::size_t i = 0; i < scripts.size(); ++i)
        out.push_back(scripts[i].reopen == OnReopen::Rerun ? scripts[i].source : once_per_global(i, scripts[i].source));
    return out;
}

}  // namespace quenmar::bridge
