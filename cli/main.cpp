// harvelin-cli: packs, lists and restores .pac archives from a terminal or a
// script, with the window's rules and messages. Exit status 0 success, 1 a
// failure or refusal, 2 a usage error, 130 a run stopped by Ctrl+C.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "console.h"
#include "errors.h"
#include "run/run_options.h"

namespace {

using harvelin::cli::OverwriteMode;

constexpr const char* kVersion = "Harvelin Ver0.22";

// Run never reads this text, so an option added to or changed in its chain of tests has to be
// edited here as well.
constexpr const char* kUsage =
    "使い方:\n"
    "  harvelin-cli pack [--cipher] [--times] [--password] [--force] [--durable|--no-durable]"
    " [--quiet] ARCHIVE PATH...\n"
    "  harvelin-cli list [--long] ARCHIVE\n"
    "  harvelin-cli restore [--password] [--overwrite=ask|all|none] [--durable|--no-durable]"
    " [--quiet] ARCHIVE DEST\n"
    "  harvelin-cli --help | --version\n"
    "\n"
    "  pack     PATH (ファイルまたはフォルダ) を ARCHIVE に結合します。\n"
    "           フォルダはそのフォルダ名から始まる名前で格納されます。\n"
    "  list     ARCHIVE の内容を「サイズ<TAB>名前」で 1 行ずつ表示します。\n"
    "  restore  ARCHIVE を DEST フォルダに復元します。\n"
    "\n"
    "  --cipher          内容を暗号化します\n"
    "  --times           タイムスタンプと属性を保存します\n"
    "  --password        パスワードを端末から (表示なしで)、端末でなければ標準入力の 1 行から\n"
    "                    読みます。指定しないとデフォルトのパスワードになります\n"
    "  --force           既存の ARCHIVE を置き換えます\n"
    "  --overwrite=MODE  既存ファイルの扱い: ask (端末での既定) / all / none (端末以外の既定)\n"
    "  --durable         各ファイル (と ARCHIVE) に、内容がディスクに書かれてから名前を付けます。\n"
    "                    停電の後も、ファイルは完全なものだけが名前を持ちます (既定)\n"
    "  --no-durable      ディスクへの書き込みを待ちません。速くなりますが、直後の停電で\n"
    "                    空のファイルが名前を持つことがあります\n"
    "  --long            オプションの値と、各ファイルの時刻 (UTC) と属性も表示します\n"
    "  --quiet           進行状況と成功メッセージを表示しません\n"
    "\n"
    "終了コード: 0 成功, 1 失敗 (結合中のファイル変更も), 2 使い方の誤り, 130 Ctrl+C による中止\n";

// Hands back the usage status itself, so Run can end with "return UsageError(...)" at the point of
// refusal. The reason may quote an argument as the user typed it, so it goes through Printable
// before the fixed text is joined on.
int UsageError(const std::string& why) {
    harvelin::cli::WriteErr("harvelin-cli: " + harvelin::cli::Printable(why) + "\n" +
                            "詳しくは harvelin-cli --help を参照してください。\n");
    return 2;
}

int Print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // stdout may be buffered, so the text can still be in memory after fwrite. Flushing here lets
    // a write that fails at this point, such as on a full disk, become exit status 1 instead of
    // going unnoticed at exit.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// The options each command takes; anything else is a usage error.
struct Parsed {
    std::string command;
    // Kept in the order given, since position alone decides the meaning: the first is the archive
    // for every command, and the rest are the paths to pack or the destination.
    std::vector<std::string> operands;
    bool cipher = false;
    bool times = false;
    bool password = false;
    bool force = false;
    bool quiet = false;
    bool longFormat = false;
    // Tells an explicit --overwrite=none from the None that overwrite starts with. Without it, a
    // restore at a terminal would turn the user's "none" into Ask.
    bool overwriteGiven = false;
    OverwriteMode overwrite = OverwriteMode::None;
    harvelin::Durability durability = harvelin::kDefaultDurability;
};

int Run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // A first pass, made before the command is checked, so help and version win over any usage
    // error: "pack --bogus --help" prints the help and returns 0. It stops at "--", which leaves a
    // file named --help usable as an operand after it.
    for (const std::string& arg : args) {
        if (arg == "--")
            break;
        if (arg == "--help" || arg == "-h")
            return Print(kUsage);
        if (arg == "--version")
            return Print(std::string(kVersion) + "\n");
    }
    if (args.empty())
        return UsageError("コマンドがありません (pack, list, restore)。");

    Parsed p;
    // The command has to come first; "--quiet pack" is refused as an unknown command named
    // --quiet.
    p.command = args[0];
    if (p.command != "pack" && p.command != "list" && p.command != "restore") {
        return UsageError("不明なコマンドです: " + p.command);
    }
    bool isPack = p.command == "pack";
    bool isList = p.command == "list";
    bool isRestore = p.command == "restore";
    bool operandsOnly = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Operands and options may be mixed, as in "pack a.pac --cipher dir". An empty argument
        // and a lone "-" are shorter than two characters and count as operands.
        if (operandsOnly || arg.size() < 2 || arg[0] != '-') {
            p.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            // Only the first "--" is swallowed. A second one meets operandsOnly already set and
            // becomes an operand.
            operandsOnly = true;
        } else if (arg == "--cipher" && isPack) {
            // Each test below pairs the option with the commands that take it, so a real option
            // given to the wrong command, such as --cipher with restore, falls through to the
            // final refusal.
            p.cipher = true;
        } else if (arg == "--times" && isPack) {
            p.times = true;
        } else if (arg == "--force" && isPack) {
            p.force = true;
        } else if (arg == "--password" && !isList) {
            p.password = true;
        } else if (arg.rfind("--password=", 0) == 0 && !isList) {
            // The exact "--password" was tested before this, so only the form with "=" arrives
            // here. The message leaves out the value that was typed.
            return UsageError(
                "パスワードはコマンドラインでは指定できません。--password "
                "を付けると端末か標準入力から読みます。");
        } else if (arg == "--quiet" && !isList) {
            p.quiet = true;
        } else if (arg == "--durable" && !isList) {
            p.durability = harvelin::Durability::On;
        } else if (arg == "--no-durable" && !isList) {
            // Both switches write the same field, so the last one given wins.
            p.durability = harvelin::Durability::Off;
        } else if (arg == "--long" && isList) {
            p.longFormat = true;
        } else if (arg.rfind("--overwrite=", 0) == 0 && isRestore) {
            // 12 is the length of "--overwrite=", so "--overwrite=all" leaves "all". With nothing
            // after the "=", mode is empty and is refused below.
            std::string mode = arg.substr(12);
            p.overwriteGiven = true;
            if (mode == "ask") {
                p.overwrite = OverwriteMode::Ask;
            } else if (mode == "all") {
                p.overwrite = OverwriteMode::All;
            } else if (mode == "none") {
                p.overwrite = OverwriteMode::None;
            } else {
                return UsageError("--overwrite は ask, all, none のいずれかです: " + mode);
            }
        } else {
            return UsageError(p.command + " では使えないオプションです: " + arg);
        }
    }

    if (isPack) {
        if (p.operands.size() < 2)
            return UsageError("pack には ARCHIVE と PATH が必要です。");
        if (p.password && !p.cipher) {
            return UsageError("--password は --cipher と一緒に指定してください。");
        }
        harvelin::cli::PackRequest request;
        request.cipher = p.cipher;
        request.times = p.times;
        request.readPassword = p.password;
        request.force = p.force;
        request.quiet = p.quiet;
        request.durability = p.durability;
        request.archive = p.operands[0];
        // For "pack a.pac x y" the archive is a.pac and the paths are x and y. The size check
        // above ensures at least one path.
        request.paths.assign(p.operands.begin() + 1, p.operands.end());
        return harvelin::cli::Pack(request);
    }
    if (isList) {
        if (p.operands.size() != 1)
            return UsageError("list には ARCHIVE を 1 つ指定します。");
        harvelin::cli::ListRequest request;
        request.longFormat = p.longFormat;
        request.archive = p.operands[0];
        return harvelin::cli::List(request);
    }
    // Only restore gets this far: other names were refused at the start, and pack and list have
    // returned.
    if (p.operands.size() != 2)
        return UsageError("restore には ARCHIVE と DEST が必要です。");
    harvelin::cli::RestoreRequest request;
    request.readPassword = p.password;
    request.quiet = p.quiet;
    // The thread count has no option of its own and comes from the environment.
    request.run = harvelin::RunOptions{.threads = harvelin::ThreadsFromEnvironment(),
                                       .durability = p.durability};
    // Without a terminal there is nobody to ask, so a script never hangs.
    request.overwrite = p.overwriteGiven         ? p.overwrite
                        : ::isatty(STDIN_FILENO) ? OverwriteMode::Ask
                                                 : OverwriteMode::None;
    request.archive = p.operands[0];
    request.destination = p.operands[1];
    return harvelin::cli::Restore(request);
}

}  // namespace

// Turns exceptions that escape a command into a message and status 1; otherwise Run's status is
// passed on unchanged. bad_alloc derives from std::exception, so its handler has to stand first or
// the general one would take it.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        // The number in the message is literal text, separate from the constant, so the two have
        // to be changed together.
        harvelin::Error error(harvelin::kErrOutOfMemory);
        harvelin::cli::WriteErr("エラー番号 7: " + error.description() + "\n");
    } catch (const std::exception& e) {
        harvelin::Error error(harvelin::kErrGeneric);
        harvelin::cli::WriteErr("エラー番号 51: " + error.description() + "\n");
    }
    return 1;
}
