// The texts the pack and restore commands show, shared by the window and the
// command line so both speak with one voice.
#pragma once

namespace harvelin::messages {

constexpr const char* kNothingRegistered = "ファイルが登録されていません。";
constexpr const char* kAlreadyExists = " は既に存在しています。\r\n置き換えますか？";
constexpr const char* kNoTargetName = "保存先ファイル名が指定されていません。";
constexpr const char* kMissingSource = "下記ファイルが存在しません\r\n";
constexpr const char* kPackSucceeded = "結合が成功しました。";
constexpr const char* kPackFailed = "結合が失敗しました。";
// A source rewritten while it was packed: its stored bytes may be part old, part new.
constexpr const char* kChangedWhilePacked =
    "結合中に変更されたファイルがあります"
    "（格納された内容は変更の前後が混ざっていることがあります）:";
constexpr const char* kFileChanged = "結合中にファイルが変更されました: ";
constexpr const char* kCannotDrop = "ドロップできないファイルが含まれています。";
// The same refusal for paths given on the command line or picked in a dialog.
constexpr const char* kCannotAdd = "追加できないファイルが含まれています。";
constexpr const char* kDropOne = "ドロップする数は 1つにしてください。";
constexpr const char* kWrongFormat = "ファイル形式が違います。";
constexpr const char* kNoPackFile = "Packファイルが指定されていません。";
constexpr const char* kPackFileMissing = "指定されたPackファイルが存在しません";
constexpr const char* kNoValidDrive = "有効なドライブが指定されていません。";
constexpr const char* kRestoreSucceeded = "復元が成功しました。";
constexpr const char* kRestoreFailed = "復元が失敗しました。";
constexpr const char* kWrongPassword = "パスワードが違います。";
constexpr const char* kPasswordNotAnsi = "パスワードに使用できない文字が含まれています。";
constexpr const char* kNoPasswordEntered = "パスワードが入力されていません。";
constexpr const char* kDefaultKeyUsed =
    "パスワードが空のため、デフォルトのパスワードを使用します。";
constexpr const char* kErrorNumberTitle = "エラー番号 ";
// Error 62, wherever a file ends before what it must hold.
constexpr const char* kPastEndOfFile = "ファイルにこれ以上データがありません。";
constexpr const char* kCancelQuestion = "処理を中止しますか？";
constexpr const char* kCancelled = "処理を中止しました。";

}  // namespace harvelin::messages
