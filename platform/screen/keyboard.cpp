#include "platform/screen/keyboard.h"

const KeyOps *key_ops = nullptr;
