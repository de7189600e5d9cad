#include "gui/panels/AboutBox.h"

#include "core/ErrorReporting.h"

#ifndef DS_VERSION_STRING
#define DS_VERSION_STRING "0"
#endif
#ifndef DS_BUNDLE_VERSION
#define DS_BUNDLE_VERSION "0"
#endif

namespace {
KOADSProAboutController::AboutBoxPresenter g_presenter;
int g_nRequests = 0;
}  // namespace

KOADSProAboutController::KOADSProAboutController()
    : m_textLabel(std::string(ds::kProductName) + " " + DS_VERSION_STRING + " (" + DS_BUNDLE_VERSION + ")") {}

void KOADSProAboutController::ShowModal() {
    ++g_nRequests;
    if (g_presenter) g_presenter(m_textLabel);
}

void KOADSProAboutController::SetPresenter(AboutBoxPresenter presenter) { g_presenter = std::move(presenter); }
int KOADSProAboutController::GetRequestCount() { return g_nRequests; }

void About(CUpdateContext*) {
    KOADSProAboutController controller;
    controller.ShowModal();
}
