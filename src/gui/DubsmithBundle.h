// The resource bundle a host hands to the factory: where the editor's images are and the
// identifier under which the editor's settings are kept.
#pragma once

#include <string>

struct DubsmithBundle {
    std::string resourceFolder;                  // folder of the button images (PNG, named by state)
    std::string identifier = "com.dubsmith.pro"; // application identifier (settings folder name)
};

// The folder of the images drawn at build time, or $DUBSMITH_IMAGES when that is set.
std::string DefaultImageFolder();

// The bundle the image controls load their images from (not owned; may be null).
void SetImageCtrlBundle(const DubsmithBundle* bundle);
const DubsmithBundle* GetImageCtrlBundle();
