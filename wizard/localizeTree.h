#pragma once
// The window layouts carry string-table keys where they show text; this replaces every
// such key in a widget tree by its text (a key without a text stays as it is).
class QWidget;

void localizeTree(QWidget* root);
