/*
 * Turns the words of the command line into a CommandLine with the settings, the sources' paths and
 * the output, or into an exit status when there is nothing to convert. CLI11 splits the words and
 * runs the check attached to an option while it parses; rules that span two options are tested
 * after that, and only then are the texts kept for numbers, colour and palette read into the
 * settings. The order matters, because the later reads dereference results that only a passed
 * check guarantees. Help and version go to standard output with status 0, mistakes to standard
 * error with status 1.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>

#include "conversion_limits.h"
#include "error.h"
#include "option_number.h"
#include "palette_file.h"
#include "picture_to_workbook.h"
#include "platform/path_text.h"

namespace tavrelon {

namespace {

using Settings = ConversionSettings;

const std::string program = "tavrelon-convert";
// Given to the option defaults and again to the help and version flags, so that they all stand
// under one heading in the help.
const std::string options_group = "选项";

// CLI11 takes an empty string from a check as success and other text as the failure message, which
// is also how the `problem` functions answer. They get a view, so a check cannot rewrite the
// value. CLI11 appends `name` to the option's type in the help; the callers here pass an empty
// one, so that just "N" or "R" shows.
CLI::Validator validator(std::function<std::string(std::string_view)> problem,
                         const std::string& name) {
    return CLI::Validator([problem](std::string& text) { return problem(text); }, name);
}

std::string number(std::size_t value) {
    return std::to_string(value);
}

// An option taking a whole number from `least` to `most` (`what` says what it counts in a
// message), kept as the text given and read once it has passed its check: CLI11's own
// conversion would read a leading 0 as octal ("010" as 8).
CLI::Option* add_whole_number(CLI::App& app, const std::string& name, std::string& text,
                              std::uint64_t least, std::uint64_t most, const std::string& what,
                              const std::string& description) {
    // CLI11 keeps a reference to `text` and fills it during the parse, so the caller's string must
    // live until then. The check holds its bounds and `what` by value, since it runs after this
    // call has returned and the temporary behind `what` is gone.
    return app.add_option(name, text, description)
        ->check(validator(
            [least, most, what](std::string_view value) {
                return whole_number_problem(value, least, most, what);
            },
            ""))
        ->type_name("N");
}

// The frame of the help text in Chinese: CLI11's own labels, the help and version flags.
void speak_chinese(CLI::App& app) {
    const auto formatter = app.get_formatter();
    formatter->label("Usage", "用法");
    formatter->label("OPTIONS", "选项");
    formatter->label("Positionals", "参数");
    formatter->label("REQUIRED", "（必需）");
    formatter->column_width(24);
    app.option_defaults()->group(options_group);
    app.set_help_flag("-h,--help", "显示这份说明，然后退出")->group(options_group);
    // TAVRELON_VERSION must be a string literal: it is joined to the " " before it at compile
    // time.
    app.set_version_flag("--version", program + " " TAVRELON_VERSION, "显示版本，然后退出")
        ->group(options_group);
}

// The long names of the options, for suggestions.
std::vector<std::string> option_names(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
        // Short names serve option_in, which looks for an option in CLI11's messages.
        // nearest_option gets them too, but its limit lets a one-letter name match only itself.
        // The positional has neither kind of name and adds nothing.
        for (const std::string& name : option->get_snames()) {
            names.push_back("-" + name);
        }
    }
    return names;
}

// The option of `known` that a CLI11 message about an option names, the longest that fits.
std::string option_in(const std::string& message, const std::vector<std::string>& known) {
    // The longest match wins because one name can lie inside another: a message about "--height"
    // also contains "-h". The result is empty if no known name occurs.
    std::string found;
    for (const std::string& name : known) {
        if (name.size() > found.size() && message.find(name) != std::string::npos) {
            found = name;
        }
    }
    return found;
}

// A mistake on the command line in Chinese, with what to do about it.
std::string mistake_text(const CLI::ParseError& error, const CLI::App& app) {
    // The kinds of error are told apart by type where CLI11 has a type that suffices; the
    // remaining ones are recognised by an option's name and the English words in the message, so a
    // change of CLI11's wording would change which text appears here.
    const std::vector<std::string> known = option_names(app);
    std::string text;
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        for (const std::string& extra : app.remaining()) {
            if (extra.starts_with("-")) {
                // "--widht=5" is reported, and compared with the known names, as "--widht": the
                // value would only add to the distance.
                const std::string name = extra.substr(0, extra.find('='));
                text += "没有“" + name + "”这个选项";
                if (const std::string near = nearest_option(name, known); !near.empty()) {
                    text += "，是不是想用 " + near + "？";
                }
            } else {
                text += "多余的参数“" + extra + "”";
            }
            text += "\n";
        }
    } else if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        text = "请给出至少一张要转换的图片\n";
    } else if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
        // Our own words, after the option's name: "--ratio: “0”不行：…".
        text = std::string(error.what()) + "\n";
    } else if (const std::string option = option_in(error.what(), known); !option.empty()) {
        // CLI11 says "At Most 1 required" of an option given again.
        text = std::string(error.what()).find("At Most") != std::string::npos
                   ? "选项 " + option + " 只能给一次\n"
                   : "选项 " + option + " 的值缺少或者不对\n";
    } else {
        text = "命令行有误（" + std::string(error.what()) + "）\n";
    }
    return text + "运行 " + program + " --help 查看用法\n";
}

// Damerau-Levenshtein distance (adjacent swaps counting one) between two option names.
std::size_t distance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i characters of `a` and the first j of `b`. The
    // extra row and column stand for the empty beginning, from which j insertions or i deletions
    // lead to the other.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // A swap costs one instead of two replacements: for "--widht" and "--width" the last
            // cell is d[5][5] + 1 = 1. Both indices must be above 1, or a[i - 2] and d[i - 2]
            // would reach before the start.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

// Returns the closest of `known`, or an empty string if none is close enough to suggest. On a tie
// the earlier one stays: "--he" is one away from both "--help" and "--height".
std::string nearest_option(const std::string& given, const std::vector<std::string>& known) {
    std::string best;
    std::size_t best_distance = 0;
    for (const std::string& name : known) {
        // A slip of a letter or two, or the start of a longer name typed short.
        const std::size_t letters = name.size() - name.find_first_not_of('-');
        std::size_t apart = distance(given, name);
        // The four characters include the dashes, so "--co" counts as a beginning of "--colours"
        // but "--c" does not. Taking the minimum keeps a distance of 0 for an exact match.
        if (name.starts_with(given) && given.size() >= 4) {
            apart = std::min<std::size_t>(apart, 1);
        }
        // At most a third of the letters may be wrong, and never more than two: one for "--grid"
        // (4 / 3), two for "--colours" (7 / 3). Without this bound, a short name would be
        // suggested for almost any word.
        if (apart <= std::min<std::size_t>(2, letters / 3) &&
            (best.empty() || apart < best_distance)) {
            best = name;
            best_distance = apart;
        }
    }
    return best;
}

// `arguments` must begin with the program's own name, as argv does: CLI11 skips the first entry
// when it parses an argc and argv pair.
std::variant<CommandLine, int> read_command_line(std::vector<std::string> arguments) {
    CLI::App app{"把 " + std::string(readable_formats) +
                     " 图片画进 Excel 工作簿：每个像素变成一个填充了该像素颜色的单元格。"
                     "可以一次给出多张图片，依次转换。\n"
                     "给出的若是 Excel 工作簿（.xlsx），就反过来把它的第一个工作表画成 PNG "
                     "图片：每个单元格一个像素，颜色是单元格的填充色，"
                     "或色阶按单元格里的数给的颜色；合并的单元格整块画成左上角单元格的颜色。\n"
                     "默认设置与窗口程序相同：缩小一半，颜色分量取整到 " +
                     number(static_cast<std::size_t>(Settings::default_step)) +
                     " 的倍数。不同的是图片按看图软件显示的样子读取：按方向标记转正，按图片的"
                     "颜色配置文件（ICC，或 HEIF 的颜色描述）把颜色换算成单元格用的 sRGB，灰度、"
                     "调色板、CMYK 和带透明通道的图片都能转换，透明的像素叠在白色上，动画只转换"
                     "第一帧；用不了的配置文件会说明原因并按没有配置文件转换。要和窗口程序完全"
                     "一样，用 --as-stored。",
                 program};
    // Must run before the options are added, since CLI11 hands the default group only to options
    // created afterwards.
    speak_chinese(app);
    const auto example = [](const std::string& command, const std::string& what) {
        return "  " + program + " " + command + "\n      " + what + "\n";
    };
    // The statuses told here are those of exit_written, exit_failed and exit_past_excel_limit in
    // batch.h, and have to change together with them.
    app.footer(
        "例子：\n" + example("照片.jpg --width 200", "宽 200 个单元格，高按图片的比例") +
        example("照片.jpg --colours 16", "只用 16 种为这张图片挑选的颜色") +
        example("图案.png --width 50 --chart --palette 色板.csv",
                "宽 50 格的图纸，只用色板里的颜色，每格写着色号，另有图例和数量") +
        example("假期/*.jpg -o 表格/", "每张图片的工作簿写进“表格”文件夹") +
        example("图标.png --background \"#000000\"", "透明的部分画成黑色（# 要加引号）") +
        example("照片.jpg --values grey --width 100",
                "每个单元格是像素的灰度（0 到 255 的数），由色阶显示成图片，放大就能看到数，"
                "可以用公式计算") +
        example("表格.xlsx -o 画.png", "把工作簿画回成图片") +
        "\n退出状态：0 表示已写入工作簿（或画回的图片）；1 表示转换失败（多张图片时：至少一张"
        "失败）；"
        "2 表示已写入工作簿，但颜色超过了 Excel 能读取的 " +
        number(Settings::max_colours) + " 种（单元格格式和填充各 " + number(limits::excel_formats) +
        " 个，含默认的），Excel 打开时需要修复、会丢失部分颜色。");

    // --ratio, --step, --dither and --chart are written straight into `settings`; the other values
    // go through the locals below. The options hold references to all of these, so they must stay
    // in scope until the parse is over.
    CommandLine line;
    Settings& settings = line.settings;
    std::vector<std::string> pictures;  // the paths as typed, until they become paths
    std::string output;
    bool no_rounding = false;
    // Read by zoom_percent even when --zoom is not given, so the initial text must be one that it
    // understands.
    std::string zoom = "fit";
    std::string width, height, colours;  // read once they have passed their checks
    app.add_option("PICTURE", pictures,
                   "要转换的图片（" + std::string(readable_formats) +
                       "），可以有多张；或要画回成图片的 Excel 工作簿（.xlsx）")
        ->required()
        ->type_name("");
    app.add_option("-o,--output", output,
                   "要写入的 Excel 文件，只有一张图片时可用；或一个已有的文件夹（以 / "
                   "结尾），每张图片的工作簿写在里面。默认写在图片旁边：图片路径去掉扩展名再加 "
                   ".xlsx（工作簿画成的图片加 .png；已有同名的图片时不覆盖，除非用 -o 指定）")
        ->type_name("OUT");
    // The option pointers are kept for count(), which tells an option that was given from one left
    // at its default: --ratio with the default value still conflicts with --width.
    CLI::Option* ratio =
        app.add_option("--ratio", settings.ratio,
                       "缩小比例，小于 1 时缩小图片（默认 " + real_text(Settings::default_ratio) +
                           "）；不能和 --width、--height 一起用")
            ->check(validator(ratio_problem, ""))
            ->type_name("R");
    // The check allows the full width of a sheet, because --values may come later on the line. The
    // tighter limit for rgb is tested after the parse: with Excel's 16,384 columns and three cells
    // a pixel, 5,461 pixels.
    CLI::Option* width_option = add_whole_number(
        app, "--width", width, 1, limits::sheet_columns, "宽度",
        "工作表的宽度（单元格数，1 到 " + number(limits::sheet_columns) +
            "）：图片缩小到这么宽，高度按图片的比例；比这小的图片保持原样，不放大。和 --values "
            "rgb 一起用时是像素数（1 到 " +
            number(limits::sheet_columns / cells_per_pixel(CellValues::rgb)) +
            "），每个像素占三个单元格");
    CLI::Option* height_option =
        add_whole_number(app, "--height", height, 1, limits::sheet_rows, "高度",
                         "工作表的高度（单元格数，1 到 " + number(limits::sheet_rows) +
                             "）：同 --width；两个都给时，图片按比例缩小到两者之内");
    app.add_flag("--no-rounding", no_rounding, "不对颜色取整");
    CLI::Option* step =
        app.add_option("--step", settings.step,
                       "颜色取整的步长，大于 0 且不超过 " + number(Settings::max_step) + "（默认 " +
                           real_text(Settings::default_step) + "）")
            ->check(validator(step_problem, ""))
            ->type_name("S");
    CLI::Option* colours_option = add_whole_number(
        app, "--colours", colours, Settings::min_colours, Settings::max_colours, "颜色数",
        "工作簿最多用 N 种颜色（" + number(Settings::min_colours) + " 到 " +
            number(Settings::max_colours) +
            "），为这张图片挑选，每个单元格用最接近的那种；再取整时可能更少");
    std::string palette;
    // No check is attached: the file is opened only after the conflict rules, so a wrong
    // combination of options is reported without reading it.
    CLI::Option* palette_option =
        app.add_option(
               "--palette", palette,
               "只用调色板文件里的颜色（例如拼豆、绣线的色号表，最多 " +
                   number(max_palette_colours) +
                   " 种）：每个单元格用看起来最接近的那种（CIEDE2000），颜色不再取整；"
                   "和 --colours N 一起用时最多用其中 N 种。文件可以是 CSV（代码,名称,R,G,B "
                   "或 代码,名称,#RRGGBB，逗号或制表符分隔）、GIMP 调色板（.gpl），或每行一个 "
                   "#RRGGBB；工作簿另有一个“图例”工作表，列出用到的每种颜色和数量")
            ->type_name("FILE");
    CLI::Option* dither = app.add_flag("--dither", settings.dither,
                                       "和 --colours 或 --palette 一起用：误差扩散"
                                       "（Floyd-Steinberg），渐变更平滑，但相邻单元格的颜色更杂");
    CLI::Option* chart =
        app.add_flag("--chart", settings.chart,
                     "画成可以照着做的图纸（拼豆、十字绣、编织）：每个单元格写着"
                     "颜色的代码，有格线和每 10 格一条粗线，行列有编号并冻结，"
                     "按 A4 设置好打印和分页；另有“图例”工作表。要和 --palette 或 "
                     "--colours 一起用（没有调色板时代码是 1、2、3……，用得最多的是 1）");
    std::string grid;
    CLI::Option* grid_option =
        add_whole_number(app, "--grid", grid, 1, limits::sheet_rows, "粗线间隔",
                         "和 --chart 一起用：每 N 格一条粗线（默认 " +
                             number(Settings::default_grid) + "，例如 5，或拼豆板的 29）");
    std::string values;
    CLI::Option* values_option =
        app.add_option("--values", values,
                       "单元格里放数而不是填充颜色，由条件格式的色阶显示成图片，颜色数不受限制："
                       "grey 每个像素一个单元格，是它的灰度（0 到 255）；rgb 每个像素占三个单元格，"
                       "依次是红、绿、蓝（0 到 255），列宽是三分之一。不能和 --colours 一起用")
            ->check(validator(values_problem, ""))
            ->type_name("grey|rgb");
    std::string background;
    CLI::Option* background_option =
        app.add_option("--background", background,
                       "透明和半透明的像素叠在这种颜色上（#RRGGBB，默认 #FFFFFF，白色，"
                       "和没有填充的单元格一样）")
            ->check(validator(colour_problem, ""))
            ->type_name("#RRGGBB");
    // Has to be a const variable: with two arguments, add_flag takes a const string as the
    // description, but a non-const one as the variable to fill.
    const std::string as_stored_text =
        "和窗口程序一样读取图片：按文件里存的像素，不按方向标记转正，不用颜色配置文件，只读 "
        "RGB 彩色图片（灰度、调色板、带透明通道和 CMYK 的图片不转换）";
    CLI::Option* as_stored = app.add_flag("--as-stored", as_stored_text);
    app.add_option(
           "--zoom", zoom,
           "工作表打开时的缩放比例：" + number(limits::min_zoom) + " 到 " +
               number(limits::max_zoom) +
               " 之间的整数（百分比），或 fit：让整张图片正好显示在屏幕上（默认；图纸默认 100，"
               "看得清代码）")
        ->check(validator(zoom_problem, ""))
        ->type_name("N|fit");

    // CallForHelp and CallForVersion are ParseErrors too, so their handlers must come first;
    // otherwise a request for help would be answered as a mistake.
    try {
        // The pointers lead into the strings of `arguments`, which must not be changed or moved
        // before the parse returns.
        std::vector<char*> pointers;
        for (std::string& argument : arguments) {
            pointers.push_back(argument.data());
        }
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help() << std::flush;
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::cout << version.what() << '\n' << std::flush;
        return 0;
    } catch (const CLI::ParseError& error) {
        std::cerr << mistake_text(error, app) << std::flush;
        return 1;
    }
    // Only the first rule broken is reported, so the order of the branches decides which message a
    // user with several conflicts sees.
    std::string conflict;
    if (ratio->count() > 0 && (width_option->count() > 0 || height_option->count() > 0)) {
        conflict = "--ratio 不能和 --width、--height 一起用：大小要么按比例，要么按单元格数";
    } else if (dither->count() > 0 && colours_option->count() == 0 &&
               palette_option->count() == 0) {
        conflict = "--dither 只能和 --colours 或 --palette 一起用";
    } else if (chart->count() > 0 && values_option->count() > 0) {
        conflict = "--chart 不能和 --values 一起用：图纸的单元格里写的是颜色的代码";
    } else if (chart->count() > 0 && colours_option->count() == 0 && palette_option->count() == 0) {
        conflict =
            "--chart 要和 --palette 或 --colours 一起用：先定下用哪些颜色，每种颜色才有代码，例如 "
            "--chart --palette 色板.csv，或 --chart --colours 16";
    } else if (chart->count() > 0 && colours_option->count() > 0 &&
               *parse_whole_number(colours) > Settings::max_chart_colours) {
        // The option's own check allows up to max_colours, as it cannot know about --chart. The
        // count() tested before the comparison keeps it from dereferencing the reading of a text
        // that was never given.
        conflict = "--chart 时 --colours 最多是 " + number(Settings::max_chart_colours) +
                   "：图纸的每种颜色按边框不同要用多达 16 种单元格格式，再加图例里的一种，"
                   "Excel 最多读取 " +
                   number(limits::excel_formats) + " 种";
    } else if (grid_option->count() > 0 && chart->count() == 0) {
        conflict = "--grid 只能和 --chart 一起用";
    } else if (palette_option->count() > 0 && values_option->count() > 0) {
        conflict = "--palette 不能和 --values 一起用：单元格里放数时不用调色板";
    } else if (palette_option->count() > 0 && step->count() > 0) {
        conflict = "--step 不能和 --palette 一起用：调色板的颜色是准确的，不再取整";
    } else if (values_option->count() > 0 && colours_option->count() > 0) {
        conflict = "--values 不能和 --colours 一起用：单元格里放数时，色阶能显示任意多种颜色";
    } else if (background_option->count() > 0 && as_stored->count() > 0) {
        conflict = "--background 不能和 --as-stored 一起用：按存储读取时不叠加透明像素";
    } else if (step->count() > 0 && no_rounding) {
        conflict = "--step 不能和 --no-rounding 一起用：不取整时没有步长";
    } else if (const std::size_t most = limits::sheet_columns / cells_per_pixel(CellValues::rgb);
               width_option->count() > 0 && values == "rgb" && *parse_whole_number(width) > most) {
        // Applies to rgb alone: with grey a pixel is one cell, and the check on --width is already
        // the right limit.
        conflict = "--values rgb 时 --width 最多是 " + number(most) +
                   "：每个像素占三个单元格，工作表最多 " + number(limits::sheet_columns) + " 列";
    }
    if (!conflict.empty()) {
        std::cerr << conflict << "\n运行 " << program << " --help 查看用法\n" << std::flush;
        return 1;
    }
    settings.rounding = !no_rounding;
    // The companion reads a picture as a viewer shows it, unless it is told to read it as the
    // window does.
    settings.reading =
        as_stored->count() > 0 ? PictureReading::as_stored : PictureReading::as_shown;
    // From here on, an option that was not given leaves the default in ConversionSettings as it
    // is.
    if (background_option->count() > 0) {
        settings.background = *parse_colour(background);
    }
    settings.zoom = zoom_percent(zoom);
    if (values_option->count() > 0) {
        // Whatever is not "grey" becomes rgb, so a further kind let through by values_problem
        // would need its own case here.
        settings.values = values == "grey" ? CellValues::grey : CellValues::rgb;
    }
    if (width_option->count() > 0) {
        settings.width = static_cast<std::size_t>(*parse_whole_number(width));
    }
    if (height_option->count() > 0) {
        settings.height = static_cast<std::size_t>(*parse_whole_number(height));
    }
    if (colours_option->count() > 0) {
        settings.colours = static_cast<std::size_t>(*parse_whole_number(colours));
    }
    if (grid_option->count() > 0) {
        // The narrower type loses nothing: the check held the value to the rows of a sheet,
        // 1,048,576 in Excel.
        settings.grid = static_cast<std::uint32_t>(*parse_whole_number(grid));
    }
    if (palette_option->count() > 0) {
        // Read once for every picture, and before any is converted: a bad palette writes
        // nothing.
        try {
            settings.palette = read_palette_file(path_from_utf8(palette));
        } catch (const Error& error) {
            // Printed without the hint about --help, since the fault lies in the palette file and
            // not in the options.
            std::cerr << error.what() << '\n' << std::flush;
            return 1;
        }
    }
#ifdef _WIN32
    // "D:\表格\" reaches a Windows program as D:\表格" : the backslash before the closing
    // quote keeps the quote. No file name holds a quote there, so it meant the folder.
    if (output.ends_with('"')) {
        // With its separator back, names_folder takes the path for a folder even if there is none,
        // and plan then reports the missing folder instead of writing a file of that name.
        output.back() = '\\';
    }
#endif
    for (const std::string& picture : pictures) {
        line.pictures.push_back(path_from_utf8(picture));
    }
    // Stays empty without -o, which plan takes to mean beside each source.
    line.output = path_from_utf8(output);
    return line;
}

}  // namespace tavrelon
