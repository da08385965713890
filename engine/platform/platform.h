// What Harvelin needs from the operating system, in its own terms: every
// public header of the platform layer at once. The engine builds on it and
// calls the system only through it, and the window and the command line use
// it too where the engine has no word of its own (the facts of a path, the
// open archive the directory reader reads, the program's folder). Nothing
// here names a type of one system: paths are UTF-8 text, times FILETIME
// values, attributes the attribute word, failures Error.
#pragma once

#include "errors.h"
#include "file.h"
#include "file_facts.h"
#include "folder.h"
#include "free_deleter.h"
#include "listing.h"
#include "name_order.h"
#include "new_file.h"
#include "paths.h"
#include "system.h"
