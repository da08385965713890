#include "settings_file.h"

#include "file_utils.h"
#include "platform/platform.h"

#ifndef HARVELIN_DATA_FROM_BIN
#define HARVELIN_DATA_FROM_BIN "../share/harvelin"
#endif

namespace harvelin {

bool IsInstalledProgram(const std::string& programFolder) {
    const std::string folder = programFolder == "/" ? std::string() : programFolder;
    return !folder.empty() && platform::IsExistingFolder(folder + "/" HARVELIN_DATA_FROM_BIN);
}

std::string ProgramSettingsPath(const std::string& programFolder) {
    if (programFolder == "/")
        return "/Setting.ini";
    return programFolder + "/Setting.ini";
}

std::string UserSettingsPath() {
    const std::string config = platform::UserConfigFolder();
    if (config.empty())
        return std::string();
    return (config.back() == '/' ? config : config + "/") + "harvelin/Setting.ini";
}

std::string SettingsPathFor(const std::string& programFolder) {
    const bool installed = IsInstalledProgram(programFolder);
    if (!installed && platform::IsWritableFolder(programFolder))
        return ProgramSettingsPath(programFolder);
    const std::string user = UserSettingsPath();
    if (user.empty())
        return installed ? std::string() : ProgramSettingsPath(programFolder);
    return user;
}

std::vector<std::string> DefaultKeyPathsFor(const std::string& programFolder) {
    std::vector<std::string> paths;
    if (!IsInstalledProgram(programFolder))
        paths.push_back(ProgramSettingsPath(programFolder));
    const std::string user = UserSettingsPath();
    if (!user.empty())
        paths.push_back(user);
    return paths;
}

bool PrepareSettingsFolder(const std::string& settingsPath) {
    const size_t slash = settingsPath.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return true;
    const std::string folder = settingsPath.substr(0, slash);
    if (platform::IsExistingFolder(folder))
        return true;
    MakeFolderPath(folder);
    return platform::IsExistingFolder(folder);
}

}  // namespace harvelin
