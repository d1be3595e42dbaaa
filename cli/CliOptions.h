#pragma once

#include "web/WebSite.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// One option parser for every command of tvd. Rules: "--opt value" and "--opt=value" are the same,
// "--" ends the options, "-h"/"--help" asks for the command's usage, anything else that starts with
// "-" and is not a known option is an error. Options may come before or after the arguments.

struct TOptionSpec {
    const char* Name;       // without the dashes: "dir"
    const char* ValueName;  // "DIR", or nullptr for a switch that takes no value
    const char* Help;
    bool Required = false;  // the command cannot run without it
};

struct TCommandSpec {
    const char* Name;       // "get"; empty for the program's own options before the command
    const char* Arguments;  // "URL..."
    const char* Summary;    // one line for the command list
    std::vector<TOptionSpec> Options;
    int MinArgs = 0;
    int MaxArgs = -1;               // -1: no limit
    bool StopAtArgument = false;    // the first argument ends the options (the command name)
    const char* Details = nullptr;  // more text for the command's --help
};

// Every command, in the order the program's usage lists them.
const std::vector<TCommandSpec>& CommandSpecs();
const TCommandSpec* FindCommandSpec(const QString& name);
// The options that come before the command name.
const TCommandSpec& ProgramSpec();

// "tvd --help": the program's options and the list of commands.
QString ProgramUsage();
// "tvd CMD --help".
QString CommandUsage(const TCommandSpec& spec);
// "tvd 2.2.0.1".
QString VersionText();

// What the generic rules make of a command line.
struct TParsedArgs {
    bool Help = false;
    QHash<QString, QString> Values;  // option name -> value (empty for a switch); the last one given wins
    QStringList Positional;

    bool Has(const QString& name) const { return Values.contains(name); }
    QString Value(const QString& name) const { return Values.value(name); }
};

bool ParseArgs(const TCommandSpec& spec, const QStringList& args, TParsedArgs& out, QString* error = nullptr);

// The typed form of each command's line. Every command also takes "--home DIR" (the same as before
// the command name) and "--help".
struct TCommandOptions {
    bool Help = false;
    QString Home;
};

struct TProgramOptions : TCommandOptions {
    bool Version = false;
    QString Command;  // empty: none given
    QStringList CommandArgs;
};

struct TSearchOptions : TCommandOptions {
    TWebSite Site = TWebSite::YouTube;
    int Pages = -1;  // -1: the MaxPage setting
    QString Keyword;
};

struct TResolveOptions : TCommandOptions {
    QString Url;
};

struct THexOptions : TCommandOptions {
    QString Text;
    int Selector = 3;  // UTF-8
};

struct TGetOptions : TCommandOptions {
    QString Dir;  // empty: the SaveDir setting
    bool Verbose = false;
    qint64 LimitRate = -1;  // bytes per second for all downloads together; -1: the SpeedLimit setting
    int Connections = 0;    // per download; 0: the Connections setting
    QStringList Urls;
};

struct TProbeOptions : TCommandOptions {
    QString File;
};

struct TConvertOptions : TCommandOptions {
    QString Format;  // checked against the presets when the command runs
    QString OutDir;
    QStringList Files;
};

bool ParseProgram(const QStringList& args, TProgramOptions& out, QString* error = nullptr);
bool ParseSearch(const QStringList& args, TSearchOptions& out, QString* error = nullptr);
bool ParseResolve(const QStringList& args, TResolveOptions& out, QString* error = nullptr);
bool ParseHex(const QStringList& args, THexOptions& out, QString* error = nullptr);
// "500", "200K", "1.5M", "2G": bytes per second (K = 1024 bytes), as curl and aria2c read it.
std::optional<qint64> ParseRate(const QString& text);
bool ParseGet(const QStringList& args, TGetOptions& out, QString* error = nullptr);
bool ParseProbe(const QStringList& args, TProbeOptions& out, QString* error = nullptr);
bool ParseConvert(const QStringList& args, TConvertOptions& out, QString* error = nullptr);
