/*
 * Creates the one shared notifier at the first instance() call.
 */
#include "views/imageRedrawCenter.h"

imageRedrawCenter* imageRedrawCenter::instance() {
    static imageRedrawCenter center;
    return &center;
}
