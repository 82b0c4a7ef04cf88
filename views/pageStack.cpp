/*
 * Takes the height from the current page alone; an empty stack answers -1, no preference.
 */
#include "views/pageStack.h"

int pageStack::heightForWidth(int width) const {
    const QWidget* shown = currentWidget();
    return shown ? shown->heightForWidth(width) : -1;
}
