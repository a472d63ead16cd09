// Resource numbers of the window program, shared by its resource script and its code.
#pragma once

#define QLMRDL_ICON_RESOURCE 117
