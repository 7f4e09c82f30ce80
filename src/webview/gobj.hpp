#pragma once
// The ownership header moved to its own target; this name stays until its last includer moves.
#include "gobj/gobj.hpp"
