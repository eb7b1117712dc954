/*
 * Registers the icon resources from global scope, as Q_INIT_RESOURCE cannot be used inside a
 * namespace.
 */
#include "ui/resources/ResourcesInit.h"

#include <QtGlobal>

static void initOnce() {
    Q_INIT_RESOURCE(icons);
}

void initVeloraResources() {
    initOnce();
}
