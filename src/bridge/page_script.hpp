#pragma once
// Document-start scripts and what each does when a page reopens its document.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenmar::bridge {

// WebKit runs the document-start scripts again after the page's document.open() (or a
// document.write() that opens), in the same global, whose built-ins the page may have replaced by
// then; document.open() has erased the listeners of the document and the window first.
enum class OnReopen {
    // Runs once per global. For the scripts that hold the key, the callback registry or captured
    // built-ins, and those that only make objects of the global, which a reopened document keeps.
    Skip,
    // Runs again, to put its listeners back. Such a script adds the same function each time (so no
    // listener is ever there twice), makes its objects only on the first run, and hands nothing of
    // the page anything a page could not do itself.
    Rerun,
};

struct PageScript {
    std::string source;
    OnReopen reopen = OnReopen::Skip;
};

// The source made to run once per global: the first run defines a read-only, non-configurable
// property of its own on the window (`index` tells the scripts of one web view apart) and runs
// the source; a later run in that global sees the property and does nothing, without an error the
// page could see. A page cannot change or remove the property, nor make it before the first run,
// which comes before any script of the page; `window` cannot be replaced or shadowed either.
std::string once_per_global(std::size_t index, std::string_view source);

// The sources as the web view gets them, in order: each Skip script through once_per_global
// (with its position as the index), each Rerun script as it is.
std::vector<std::string> document_start_sources(const std::vector<PageScript>& scripts);

}  // namespace quenmar::bridge
