#include "native_receiver/runtime/byte_stream.h"
