/*
 * Defines the global UIBRIDGE pointer, which starts out null.
 */
#include "core/uibridge.h"

UIBRIDGE* ui = nullptr;
