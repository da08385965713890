#include "archive_format.h"
