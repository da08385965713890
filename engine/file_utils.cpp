#include "file_utils.h"
