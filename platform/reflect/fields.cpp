#include "platform/reflect/fields.h"
