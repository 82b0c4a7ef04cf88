/*
 * Builds the page's widgets from its form.
 */
#include "wizard/welcomePageView.h"

#include "ui_welcomePageView.h"

welcomePageView::welcomePageView(QWidget* parent) : QWidget(parent), ui(new Ui::welcomePageView) { ui->setupUi(this); }

// Defaulted here because unique_ptr needs the complete Ui type to delete it.
welcomePageView::~welcomePageView() = default;
