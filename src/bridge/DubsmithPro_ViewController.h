// The two entry points of the system for the host-side plug-in: the factory that makes the view
// controller, and the controller's NotificationReceived.
//
//   DubsmithPro_ViewControllerFactory factory;
//   auto controller = factory.viewControllerFromBundle(&bundle, effectParameters, hostController);
//   paramPostAnalyze capture = {...};
//   controller->NotificationReceived(kNotifyPostAnalyze, &capture, sizeof capture);
//
// Every notification carries a payload of a fixed size in the caller's memory (HostPayloads.h);
// it is read and written in place, on the caller's thread, and the call returns 0 always.  A
// payload of the wrong size is a broken contract between the two halves: the notification is not
// processed and the failed check ("iNotificationDataSize == sizeof(...)") is logged on stderr.
// Unknown codes are ignored.  Long work ('QXAS', 'QXSR') runs to completion inside the call,
// reporting to AppProgress.
#pragma once

#include <cstdint>
#include <memory>

#include "host/HostPayloads.h"

class DubsmithPro_View;
class CDubsmithProcess;
class CDubsmithView;
struct DubsmithBundle;

class DubsmithPro_ViewController {
public:
    // Loads the "DubsmithPro_View" interface: one DubsmithPro_View of 625 x 350 points.
    explicit DubsmithPro_ViewController(const DubsmithBundle* bundle);
    ~DubsmithPro_ViewController();
    DubsmithPro_ViewController(const DubsmithPro_ViewController&) = delete;
    DubsmithPro_ViewController& operator=(const DubsmithPro_ViewController&) = delete;

    // The host pointers are stored only; the system never calls through them.
    void SetParameters(AAX_IEffectParameters* parameters) { mEffectParameters = parameters; }
    void SetController(AAX_IController* controller) { mController = controller; }
    void SetViewContainerOnViews(AAX_IViewContainer*) {}
    void SetEffectParametersOnViews(AAX_IEffectParameters*) {}
    AAX_IEffectParameters* GetParameters() const { return mEffectParameters; }
    AAX_IController* GetController() const { return mController; }

    // After the interface is loaded: builds the default colour scheme.
    void awakeFromNib();

    // The host's notifications.  Returns 0.
    int32_t NotificationReceived(int32_t code, void* payload, uint32_t size);

    DubsmithPro_View* view() const { return m_pView.get(); }

private:
    AAX_IEffectParameters* mEffectParameters = nullptr;
    AAX_IController* mController = nullptr;
    std::unique_ptr<DubsmithPro_View> m_pView;
};

class DubsmithPro_ViewControllerFactory {
public:
    // A new controller for the bundle's interface, given the two host pointers.  The caller owns it.
    std::unique_ptr<DubsmithPro_ViewController> viewControllerFromBundle(const DubsmithBundle* bundle,
                                                                         AAX_IEffectParameters* effectParameters,
                                                                         AAX_IController* controller);
};
