/*
 * Turns the words of a command line into typed option structs and builds the help texts, both from
 * the same constant tables. A line takes two passes: ParseProgram reads the options before the
 * command name and leaves the rest untouched, then the command's own Parse function sends that
 * rest through ParseCommon and ParseArgs and converts the collected strings. ParseArgs knows only
 * the form of a line, such as option names and argument counts; numbers, ranges and empty values
 * are left to the command's function. Failures return false with a one-line text, and nothing is
 * printed here.
 */
#include "cli/CliOptions.h"

#include "web/SiteRules.h"

namespace {

// Kept out of the command entries below: FindOption accepts it for each command and OptionLines
// adds it to each help text. kProgram copies it, so it must be defined before that table.
const TOptionSpec kHomeOption{"home", "DIR", "the folder of config.ini and the program's lists"};

// clang-format off
const std::vector<TCommandSpec> kCommands = {
    {"search", "KEYWORD...", "search a video site and print one result per line",
     {{"site", "SITE", "youtube (default), google or myvideo"},
      {"pages", "N", "result pages to read (default: the MaxPage setting)"}},
     1, -1, false,
     "Prints title, description, duration, date added, views and play address, tab-separated.\n"},
    {"resolve", "URL", "print the site, title, download address and extension of a play page",
     {}, 1, 1, false,
     "An address of no known site is printed as it stands after the site \"none\".\n"},
    {"hex", "TEXT [SELECTOR]", "print the hexadecimal form of TEXT in an encoding (default 3)",
     {}, 1, 2, false,
     "SELECTOR: 0 ASCII, 1 UTF-16LE, 2 UTF-7, 3 UTF-8, 4 the locale's character set, 5 UTF-16BE.\n"},
    {"get", "URL...", "download videos or files in parallel parts, resumable",
     {{"dir", "DIR", "the folder for the files (default: the SaveDir setting)"},
      {"verbose", nullptr, "print each task's log at the end"},
      {"limit-rate", "RATE", "all downloads together at most RATE bytes/s; K, M, G: 1024, 1024^2, 1024^3; 0: no limit"},
      {"connections", "N", "connections per download, 1 to 16 (default: the Connections setting)"}},
     1, -1, false,
     "Prints the path of each finished file. Ctrl+C stops and keeps the part tables: the same\n"
     "command continues later. Exit status 0 when every file is complete, 1 when one failed,\n"
     "130 when stopped.\n"},
    {"probe", "FILE", "print what a media file holds", {}, 1, 1, false, nullptr},
    {"convert", "FILE...", "convert media files to one of the 16 output formats",
     {{"to", "FORMAT", "the output format (required)", true},
      {"out", "DIR", "the output folder (default: beside each source, with the automatic settings)"}},
     1, -1, false,
     "FORMAT: iPod, PSP, 3GP, iPhone, MP4, VCD, DVD, AVI, FLV, WMV, MOV, RM, MP3, WAV, WMA or AAC,\n"
     "in any case. Prints the path of each finished output.\n"},
};
// clang-format on

const TCommandSpec kProgram{
    "", "COMMAND [ARGS]", "", {kHomeOption, {"version", nullptr, "print the version and exit"}}, 0, -1, true, nullptr};

// Returns false in every case, so a parser can set the message and leave in one statement; a null
// error pointer just drops the text.
bool Fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return false;
}

// Names must match exactly, with case and without abbreviations. The shared home option is tried
// first, so an entry of the same name in a command's table would not be reached. The result points
// into the spec, which has to outlive it.
const TOptionSpec* FindOption(const TCommandSpec& spec, const QString& name) {
    if (name == QLatin1String(kHomeOption.Name))
        return &kHomeOption;
    for (const TOptionSpec& o : spec.Options)
        if (name == QLatin1String(o.Name))
            return &o;
    return nullptr;
}

// A lone "-" counts as an argument. A negative number such as "-5" counts as an option, so as TEXT
// it has to follow "--".
bool IsOptionLike(const QString& arg) {
    return arg.size() > 1 && arg.startsWith(QLatin1Char('-'));
}

// The first word of the argument synopsis: "TEXT [SELECTOR]" -> "TEXT", "URL..." -> "URL".
QString FirstArgumentName(const TCommandSpec& spec) {
    QString name = QString::fromLatin1(spec.Arguments).section(QLatin1Char(' '), 0, 0);
    name.remove(QStringLiteral("..."));
    return name;
}

// Gives "--dir DIR" for an option with a value and "--verbose" for a switch, whose ValueName is
// null.
QString OptionLabel(const TOptionSpec& o) {
    QString label = QStringLiteral("--") + QLatin1String(o.Name);
    if (o.ValueName)
        label += QLatin1Char(' ') + QLatin1String(o.ValueName);
    return label;
}

// The width -20 pads labels on the right so the help column lines up: "--limit-rate RATE" has 17
// characters and gets 3 spaces. A longer label is not cut, it only pushes its help text to the
// right.
QString OptionLines(const std::vector<TOptionSpec>& options) {
    QString text;
    auto line = [&text](const QString& label, const char* help) {
        text += QStringLiteral("  %1 %2\n").arg(label, -20).arg(QLatin1String(help));
    };
    for (const TOptionSpec& o : options) line(OptionLabel(o), o.Help);
    line(OptionLabel(kHomeOption), kHomeOption.Help);
    line(QStringLiteral("-h, --help"), "show this help and exit");
    return text;
}

// Runs the generic rules and copies what every command shares.
bool ParseCommon(const char* command, const QStringList& args, TParsedArgs& parsed, TCommandOptions& out,
                 QString* error) {
    // The command must be a name from kCommands, as the pointer is used without a null test.
    const TCommandSpec* spec = FindCommandSpec(QLatin1String(command));
    if (!ParseArgs(*spec, args, parsed, error))
        return false;
    // Reached only when the whole line parsed. After an error the caller's Help stays false, even
    // if "-h" came before the bad word.
    out.Help = parsed.Help;
    out.Home = parsed.Value(QStringLiteral("home"));
    return true;
}

// Trims spaces and control characters at both ends, as the keyword box does.
QString TrimControls(const QString& s) {
    // The half-open range b..e shrinks from both ends; everything up to 0x20 goes, so control
    // characters that are not white space are removed too. A text of nothing but such characters
    // ends with b == e and gives an empty string.
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20) ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20) --e;
    return s.mid(b, e - b);
}

}  // namespace

const std::vector<TCommandSpec>& CommandSpecs() {
    return kCommands;
}

// Returns nullptr for an unknown name. The program's own spec has an empty name and is not in this
// table, so an empty name finds nothing. The pointer stays valid while the program runs, because
// the table is constant.
const TCommandSpec* FindCommandSpec(const QString& name) {
    for (const TCommandSpec& c : kCommands)
        if (name == QLatin1String(c.Name))
            return &c;
    return nullptr;
}

const TCommandSpec& ProgramSpec() {
    return kProgram;
}

QString VersionText() {
    return QStringLiteral("tvd %1.%2.%3.%4")
        .arg(TVD_VERSION_MAJOR)
        .arg(TVD_VERSION_MINOR)
        .arg(TVD_VERSION_RELEASE)
        .arg(TVD_VERSION_BUILD);
}

QString ProgramUsage() {
    QString text = QStringLiteral("Usage: tvd [--home DIR] COMMAND [OPTIONS] [ARGS]\n\nCommands:\n");
    for (const TCommandSpec& c : kCommands) {
        QString synopsis = QLatin1String(c.Name);
        // Brackets mark what may be left out: convert becomes "convert --to FORMAT [--out DIR]
        // FILE...".
        for (const TOptionSpec& o : c.Options)
            synopsis += o.Required ? QLatin1Char(' ') + OptionLabel(o)
                                   : QStringLiteral(" [") + OptionLabel(o) + QLatin1Char(']');
        synopsis += QLatin1Char(' ') + QLatin1String(c.Arguments);
        text += QStringLiteral("  %1\n      %2\n").arg(synopsis, QLatin1String(c.Summary));
    }
    text += QStringLiteral("\nOptions:\n");
    // These options already include the home option, so OptionLines, which adds it itself, would
    // list it twice.
    for (const TOptionSpec& o : kProgram.Options)
        text += QStringLiteral("  %1 %2\n").arg(OptionLabel(o), -20).arg(QLatin1String(o.Help));
    text += QStringLiteral("  %1 %2\n").arg(QStringLiteral("-h, --help"), -20).arg(QStringLiteral("show this help"));
    text += QStringLiteral(
        "\nOptions take their value as \"--opt value\" or \"--opt=value\"; \"--\" ends the options.\n"
        "'tvd COMMAND --help' describes one command.\n");
    return text;
}

QString CommandUsage(const TCommandSpec& spec) {
    QString required;
    // Required options are spelled out in the usage line, each with a trailing space: "Usage: tvd
    // convert --to FORMAT [OPTIONS] FILE...". Without any, the text is empty and "[OPTIONS]"
    // follows the name directly.
    for (const TOptionSpec& o : spec.Options)
        if (o.Required)
            required += OptionLabel(o) + QLatin1Char(' ');
    QString text = QStringLiteral("Usage: tvd %1 %2[OPTIONS] %3\n")
                       .arg(QLatin1String(spec.Name), required, QLatin1String(spec.Arguments));
    QString summary = QLatin1String(spec.Summary);
    // Needs a summary of at least one character, so ProgramSpec(), whose summary is empty, must
    // not be passed here.
    summary[0] = summary[0].toUpper();
    text += summary + QStringLiteral(".\n");
    if (spec.Details)
        text += QLatin1Char('\n') + QLatin1String(spec.Details);
    text += QStringLiteral("\nOptions:\n") + OptionLines(spec.Options);
    text +=
        QStringLiteral("\nOptions take their value as \"--opt value\" or \"--opt=value\"; \"--\" ends the options.\n");
    return text;
}

// Walks the words once, sorting them into Help, Values and Positional, and checks the required
// parts only after the walk. On failure, out may hold part of the line.
bool ParseArgs(const TCommandSpec& spec, const QStringList& args, TParsedArgs& out, QString* error) {
    // A struct used before must not bring old values into this line.
    out = TParsedArgs();
    bool optionsEnded = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (optionsEnded || !IsOptionLike(arg)) {
            // For the program's spec the first argument is the command name. It and all words
            // after it are kept raw: "--home X get --dir D U" leaves "get --dir D U", so --dir is
            // judged by the table of get.
            if (spec.StopAtArgument) {
                out.Positional = args.mid(i);
                break;
            }
            out.Positional << arg;
            continue;
        }
        // Only the first "--" is dropped. Later ones are arguments, because optionsEnded is tested
        // before this point.
        if (arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // The walk goes on after a help request, so an unknown option later in the line is still
        // an error.
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            out.Help = true;
            continue;
        }
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        // For "--dir=/tmp" the sign is at 5, so mid(2, 3) gives "dir". A word with a single dash
        // gets an empty name and is reported as unknown.
        const QString name = arg.startsWith(QLatin1String("--")) ? arg.mid(2, eq < 0 ? -1 : eq - 2) : QString();
        const TOptionSpec* option = name.isEmpty() ? nullptr : FindOption(spec, name);
        if (!option)
            return Fail(error, QStringLiteral("unknown option '%1'").arg(eq < 0 ? arg : arg.left(eq)));
        if (!option->ValueName) {
            if (eq >= 0)
                return Fail(error, QStringLiteral("option '--%1' takes no value").arg(name));
            out.Values.insert(name, QString());
        } else if (eq >= 0) {
            // Splits at the first "=" only, so "--dir=a=b" gives "a=b". "--dir=" stores an empty
            // value, for which Has() is still true.
            out.Values.insert(name, arg.mid(eq + 1));
        } else if (i + 1 < args.size()) {
            // Takes the next word whatever it looks like, even one with a dash, and steps over it
            // so that it is not read again as an option or argument.
            out.Values.insert(name, args.at(++i));
        } else {
            return Fail(error,
                        QStringLiteral("option '--%1' needs a value (%2)").arg(name, QLatin1String(option->ValueName)));
        }
    }
    // Help skips the checks below, so "tvd convert --help" works without --to and FILE. Callers
    // must therefore look at Help before they rely on the number of arguments.
    if (out.Help)
        return true;
    // Tests only that the option was given; "--to=" passes here and is caught in ParseConvert.
    for (const TOptionSpec& o : spec.Options)
        if (o.Required && !out.Has(QLatin1String(o.Name)))
            return Fail(error, QStringLiteral("missing ") + OptionLabel(o));
    if (out.Positional.size() < spec.MinArgs)
        return Fail(error, QStringLiteral("missing %1").arg(FirstArgumentName(spec)));
    // Position MaxArgs holds the first surplus word: hex takes 2, so a third word, at index 2, is
    // the one named.
    if (spec.MaxArgs >= 0 && out.Positional.size() > spec.MaxArgs)
        return Fail(error, QStringLiteral("unexpected argument '%1'").arg(out.Positional.at(spec.MaxArgs)));
    return true;
}

// A missing command is no error at this level: MinArgs is 0, Command stays empty and CommandArgs
// is an empty list. A --home after the command name is not seen here but ends up in that command's
// own options.
bool ParseProgram(const QStringList& args, TProgramOptions& out, QString* error) {
    TParsedArgs parsed;
    if (!ParseArgs(kProgram, args, parsed, error))
        return false;
    out.Help = parsed.Help;
    out.Home = parsed.Value(QStringLiteral("home"));
    out.Version = parsed.Has(QStringLiteral("version"));
    out.Command = parsed.Positional.value(0);
    out.CommandArgs = parsed.Positional.mid(1);
    return true;
}

bool ParseSearch(const QStringList& args, TSearchOptions& out, QString* error) {
    TParsedArgs parsed;
    if (!ParseCommon("search", args, parsed, out, error))
        return false;
    if (out.Help)
        return true;
    const QString site = parsed.Value(QStringLiteral("site")).toLower();
    // A missing or empty --site means YouTube; any other text must be known to SiteByName. The
    // name was lowered first, so "YouTube" works as well.
    if (const auto known = site.isEmpty() ? std::optional<TWebSite>(TWebSite::YouTube) : SiteByName(site))
        out.Site = *known;
    else
        return Fail(error, QStringLiteral("unknown site '%1' (youtube, google or myvideo)").arg(site));
    // Without the option Pages keeps its -1, which stands for the setting; a -1 typed by the user
    // is refused.
    if (parsed.Has(QStringLiteral("pages"))) {
        bool ok = false;
        out.Pages = parsed.Value(QStringLiteral("pages")).toInt(&ok);
        if (!ok || out.Pages < 0)
            return Fail(error, QStringLiteral("--pages needs a number of pages (0 or more)"));
    }
    // Several words form one keyword: "search funny cat" looks for "funny cat". A quoted blank
    // argument satisfies MinArgs, so emptiness has to be tested again after trimming.
    out.Keyword = TrimControls(parsed.Positional.join(QLatin1Char(' ')));
    if (out.Keyword.isEmpty())
        return Fail(error, QStringLiteral("missing KEYWORD"));
    return true;
}

bool ParseResolve(const QStringList& args, TResolveOptions& out, QString* error) {
    TParsedArgs parsed;
    if (!ParseCommon("resolve", args, parsed, out, error))
        return false;
    if (out.Help)
        return true;
    // first() needs an argument to exist; MinArgs of 1 and the return for Help above ensure it.
    out.Url = parsed.Positional.first().trimmed();
    if (out.Url.isEmpty())
        return Fail(error, QStringLiteral("missing URL"));
    return true;
}

bool ParseHex(const QStringList& args, THexOptions& out, QString* error) {
    TParsedArgs parsed;
    if (!ParseCommon("hex", args, parsed, out, error))
        return false;
    if (out.Help)
        return true;
    out.Text = parsed.Positional.first();
    // With TEXT alone the selector keeps its default of 3. Only the integer form is tested here,
    // not the range 0 to 5.
    if (parsed.Positional.size() == 2) {
        bool ok = false;
        out.Selector = parsed.Positional.at(1).toInt(&ok);
        if (!ok)
            return Fail(error, QStringLiteral("SELECTOR must be an integer"));
    }
    return true;
}

// Goes on after a help request, so Urls may be empty when Help is set, and a bad rate or
// connection count fails even then.
bool ParseGet(const QStringList& args, TGetOptions& out, QString* error) {
    TParsedArgs parsed;
    if (!ParseCommon("get", args, parsed, out, error))
        return false;
    out.Dir = parsed.Value(QStringLiteral("dir"));
    out.Verbose = parsed.Has(QStringLiteral("verbose"));
    out.Urls = parsed.Positional;
    // Has() separates "--dir=" from a missing option; both give an empty Dir, but only the missing
    // one means the setting.
    if (!out.Help && parsed.Has(QStringLiteral("dir")) && out.Dir.isEmpty())
        return Fail(error, QStringLiteral("--dir needs a folder"));
    if (parsed.Has(QStringLiteral("limit-rate"))) {
        const std::optional<qint64> rate = ParseRate(parsed.Value(QStringLiteral("limit-rate")));
        if (!rate)
            return Fail(error, QStringLiteral("--limit-rate needs a rate such as 500K or 2M"));
        out.LimitRate = *rate;
    }
    if (parsed.Has(QStringLiteral("connections"))) {
        bool ok = false;
        out.Connections = parsed.Value(QStringLiteral("connections")).toInt(&ok);
        if (!ok || out.Connections < 1 || out.Connections > 16)
            return Fail(error, QStringLiteral("--connections needs a number from 1 to 16"));
    }
    return true;
}

// The last letter picks the unit, in either case: "1.5M" is cut to "1.5" and gives 1.5 * 1048576 =
// 1572864. Without a suffix the number is bytes. "500KB" fails, since its last letter is no unit
// and the whole text is then no number.
std::optional<qint64> ParseRate(const QString& text) {
    QString t = text.trimmed();
    double unit = 1;
    if (!t.isEmpty()) {
        switch (t.back().toUpper().unicode()) {
            case 'K':
                unit = 1024;
                break;
            case 'M':
                unit = 1024.0 * 1024;
                break;
            case 'G':
                unit = 1024.0 * 1024 * 1024;
                break;
            default:
                break;
        }
        // A unit above 1 also tells that a suffix was found and must go before the conversion. A
        // bare "K" leaves an empty text, which fails below.
        if (unit > 1)
            t.chop(1);
    }
    bool ok = false;
    const double v = t.toDouble(&ok);
    // The limit of 1e15 applies after the unit and keeps the product well inside qint64. A leading
    // plus sign is refused explicitly.
    if (!ok || v < 0 || v * unit > 1e15 || t.startsWith(QLatin1Char('+')))
        return std::nullopt;
    return qint64(v * unit);
}

bool ParseProbe(const QStringList& args, TProbeOptions& out, QString* error) {
    TParsedArgs parsed;
    if (!ParseCommon("probe", args, parsed, out, error))
        return false;
    // value(0) gives an empty string instead of failing when only help was asked for.
    out.File = parsed.Positional.value(0);
    return true;
}

bool ParseConvert(const QStringList& args, TConvertOptions& out, QString* error) {
    TParsedArgs parsed;
    if (!ParseCommon("convert", args, parsed, out, error))
        return false;
    out.Format = parsed.Value(QStringLiteral("to"));
    out.OutDir = parsed.Value(QStringLiteral("out"));
    out.Files = parsed.Positional;
    // Catches "--to=", which counts as given for ParseArgs although it names no format.
    if (!out.Help && out.Format.isEmpty())
        return Fail(error, QStringLiteral("--to needs a format"));
    return true;
}
