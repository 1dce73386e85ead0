/*
 * Defines the one shared pointer behind the model's partition texts.
 */
#include "vmodel/ci_ui.h"

CI_UI* gCIUI = nullptr;
