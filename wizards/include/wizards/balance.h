// The redistribution's refusal: set by a plan that would push a primary
// partition across the boot limit, read (and cleared) by the execution.
#pragma once

extern int gRebalanceRefused;
