#include "cipher_binding.h"
