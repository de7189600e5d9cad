// The about box that the editor's Help button shows: one label with the product's name and
// version, and an OK button.
//
// The window itself belongs to the host: a window host installs an AboutBoxPresenter that shows
// the label text in a modal window and returns when the user dismisses it.  Without one (the
// command line, tests) About does nothing but count the request.
#pragma once

#include <functional>
#include <string>

class CUpdateContext;

class KOADSProAboutController {
public:
    // Shows `label` modally; returns when the window was dismissed.
    using AboutBoxPresenter = std::function<void(const std::string& label)>;

    // awakeFromNib: the label is "Dubsmith Pro", the short version string and the bundle
    // version in parentheses ("Dubsmith Pro 1.0.0 (1)").
    KOADSProAboutController();
    const std::string& GetLabelText() const { return m_textLabel; }
    // Runs the window as the application's modal window.
    void ShowModal();

    static void SetPresenter(AboutBoxPresenter presenter);
    // How many times an about box was asked for (tests).
    static int GetRequestCount();

private:
    std::string m_textLabel;
};

// The Help button: creates the controller, shows it modally, then closes and releases it.
void About(CUpdateContext* context);
