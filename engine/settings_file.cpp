/*
 * Decides which Setting.ini a program uses, from the folder it runs in. The data folder reached
 * from there tells an installed program from a portable copy, and that answer steers both
 * SettingsPathFor and DefaultKeyPathsFor. The paths are only worked out; PrepareSettingsFolder is
 * what makes a folder, so it has to come before writing to a user path that is new.
 */
#include "settings_file.h"

#include "file_utils.h"
#include "platform/platform.h"

#ifndef HARVELIN_DATA_FROM_BIN
#define HARVELIN_DATA_FROM_BIN "../share/harvelin"
#endif

namespace harvelin {

std::string InstalledDataFolder(const std::string& programFolder) {
    // Each leading "../" takes one level off the program folder, so the path
    // names the folder plainly.
    std::string folder = programFolder;
    std::string rest = HARVELIN_DATA_FROM_BIN;
    // With the default value, "/usr/bin" loses one level and gives "/usr/share/harvelin"; "/bin"
    // becomes empty and gives "/share/harvelin".
    while (rest.rfind("../", 0) == 0) {
        const size_t slash = folder.find_last_of('/');
        folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
        rest.erase(0, 3);
    }
    return folder + "/" + rest;
}

bool IsInstalledProgram(const std::string& programFolder) {
    // Neither has a level to take off, so both would be judged by a data folder at the root.
    if (programFolder.empty() || programFolder == "/")
        return false;
    return platform::IsExistingFolder(InstalledDataFolder(programFolder));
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
    // An empty result is possible only for an installed program whose user has no configuration
    // folder.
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
    // The folder itself is looked for again, so one that something else made meanwhile counts as
    // success.
    return platform::IsExistingFolder(folder);
}

}  // namespace harvelin
