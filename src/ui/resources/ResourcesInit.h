// Makes the resources of the static library known to Qt; call once before
// the first icon is loaded.
#pragma once

void initVeloraResources();
