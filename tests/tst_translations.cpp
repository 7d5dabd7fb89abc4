// The embedded translation files: what each holds, how lookups behave, and
// the texts the form shows in every language.
#include "ui_mainwindow.h"

#include <QAbstractButton>
#include <QFile>
#include <QLibraryInfo>
#include <QMainWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

#include <vector>

namespace {

// One entry of the English file as the tests expect it. Both pointers refer to string literals, so
// a Message can be copied freely and stays valid for the whole run. The tests keep a null
// translation distinct from a text: fileEntries expects an empty translation in the file, while
// englishLookups expects the lookup to find nothing and fall back to the source.
struct Message {
    // UTF-8 and the exact lookup key: the blanks inside, before and after the text and a trailing
    // "\r\n" all count, as nearMisses shows. Tidying the spacing here breaks the match with the
    // compiled file.
    const char *source;
    const char *english;  // nullptr: the entry's translation is empty
};

// The English file: one entry per distinct form text, then the run-time texts.
const Message englishMessages[] = {
    { "Energy", nullptr },
    { "COM1", nullptr }, { "COM2", nullptr }, { "COM3", nullptr },
    { "COM4", nullptr }, { "COM5", nullptr }, { "COM6", nullptr },
    { "2400", nullptr }, { "4800", nullptr }, { "9600", nullptr }, { "19200", nullptr },
    { "38400", nullptr }, { "57600", nullptr }, { "115200", nullptr },
    { "打开串口", "open port" },
    { "检测", "check port" },
    { "串口", "serialport" },
    { "照   射", "laser radition" },
    { " 停止测/照", "stop radition/ranging" },
    { " 照 射", "radition start" },
    { " 编     码  ", "code num" },
    { "持续时间", "continue time" },
    { "S", nullptr },
    { "测  距", "laser ranging" },
    { " 单次测距", "single ranging" },
    { "首/末目标", "Head-End target" },
    { "首目标", "Head target" },
    { "末目标", "End target" },
    { "连续测距5", "continuous 5HZ" },
    { "连续测距1", "continuous 1HZ" },
    { "选   通", "range gating" },
    { " m", nullptr },
    { " 设置", "Set" },
    { "参  数", "parameters" },
    { "编码读取", "code read" },
    { "编    码", "code num" },
    { "ms", nullptr },
    { "编码设置", "code set" },
    { "周    期", "period" },
    { "系  统", "system" },
    { "温     度", "temperature" },
    { "报 警", "alarm" },
    { " 待 机", "standby" },
    { "自 检", "self check" },
    { "次数查询", "queries total" },
    { "VantorC", "Osprey-9" },
    { "文件路径", "file path" },
    { "选择文件", "select file" },
    { "传输进度", "transfer percentage" },
    { "升级程序", "upgrade start" },
    { "程序升级", "package updated" },
    { "距离1", "Distance1" },
    { "距离2", "Distance2" },
    { "距离3", "Distance3" },
    { " 多", "mutireturn" },
    { " 回", "return" },
    { " 主", "emission" },
    { "保存日志", "save logs" },
    { "接收数据", "receive data" },
    { "清  空", "clear all" },
    { "发送数据", "send data" },
    { "显示数据", "show data" },
    { "HEX", nullptr },
    { "加时间戳", "timestamp" },
    { "编辑数据", "edit data" },
    { "发   送", "send" },
    // Run-time texts of the window.
    { "Vantor调试", "Osprey-9" },
    { "关闭串口", "close port" },
    { "无法打开串口！", "connot open serialport" },
    { "提示", "warning" },
    { "保存完成\r\n", "save complete" },
    { "文本文档(*.txt)", "test document" },
    { "文本文档", "test document" },
    { "任意文件 (*.*)", "Any files(*.*)" },
    { "打开文件", "open file" },
    { "发送", "send" },
    { "关闭", "close" },
    { "成功", "success" },
    { "失败", "fail" },
    { "取消", "cancel" },
    { "文件发送成功！", "file transfer success!" },
    { "文件发送失败！", "file transfer failure!" },
};
// Fixed by hand, so that adding to or removing from englishMessages stops the build at the
// static_assert below. New texts belong in extraEnglishMessages, whose size is taken at run time
// and needs no count here.
constexpr int englishMessageCount = 82;
// The nullptr entries above: "Energy", six COM names, seven baud rates, "S", " m", "ms" and "HEX",
// which is 1 + 6 + 7 + 4 = 18. fileEntries counts the empty translations of the whole file against
// this number, so an entry without a translation among the extra ones makes that test fail.
constexpr int emptyTranslationCount = 18;
static_assert(sizeof englishMessages / sizeof englishMessages[0] == englishMessageCount,
              "the original English entries");

// Run-time texts that got English entries beyond the original ones (messages
// for error cases). Every new tr() text with an English entry in
// Corvane_yin_en.ts is added here, with a non-empty translation.
const std::vector<Message> extraEnglishMessages = {
    { "第%1行第%2列的字符 %3 不是十六进制数字，未发送任何数据。",
      "Line %1, column %2: character %3 is not a hexadecimal digit; nothing was sent." },
    { "第%1行第%2列的十六进制数字 %3 缺少配对的第二位数字（每个字节由两位十六进制数字组成），未发送任何数据。",
      "Line %1, column %2: hex digit %3 has no second digit to pair with (each byte takes two hex digits); nothing was sent." },
    { "无法保存文件 %1：\n%2", "Could not save the file %1:\n%2" },
    { "%1 不是普通文件（而是目录、命名管道或设备等），不能作为固件发送。",
      "%1 is not a regular file (it is a directory, named pipe, device or the like) and cannot be sent as firmware." },
    { "无法打开文件 %1：\n%2", "Could not open the file %1:\n%2" },
    { "%1 正被另一个程序占用", "%1 is in use by another program" },
    { "%1 正被进程 %2 占用", "%1 is in use by process %2" },
    { "%1 正被 %2 占用（进程号 %3）", "%1 is in use by %2 (pid %3)" },
    { "没有打开 %1 的权限：请把用户加入 %2 组（sudo adduser $USER %2），然后重新登录", "permission denied for %1: add your user to the %2 group (sudo adduser $USER %2) and log in again" },
    { "%1 不存在", "%1 does not exist" },
    { "%1 是目录，不是串口设备", "%1 is a directory, not a serial device" },
    { "%1 是普通文件，不是串口设备", "%1 is a regular file, not a serial device" },
    { "%1 不是串口设备", "%1 is not a serial device" },
    { "无法打开 %1：%2", "cannot open %1: %2" },
    { "串口 %1 已断开", "the port %1 went away" },
    { "停止等待", "stop waiting" },
    { "[%1] 已停止等待串口 %2", "[%1] stopped waiting for the port %2" },
    { "[%1] 串口 %2 已断开（%3），设备回来后将自动重新打开", "[%1] the port %2 went away (%3); it will be opened again when the device is back" },
    { "串口 %1 已断开，正在等待它回来", "the port %1 went away; waiting for it to come back" },
    { "串口 %1 已回来，但无法打开：%2；继续等待", "the port %1 is back but cannot be opened: %2; still waiting" },
    { "[%1] 串口 %2 已重新打开", "[%1] the port %2 is open again" },
    { "模块（%1）没有应答——请检查电源、电缆、串口和波特率", "no answer from the module on %1 — check power, cable, port and baud rate" },
    { "收到了数据，但没有有效应答：波特率对吗？", "bytes arrive but no valid answer: is the baud rate right?" },
    { "没有选择串口", "no port selected" },
    // The readings page.
    { "数据曲线", "readings" },
    { "暂停", "pause" },
    { "跟随", "follow" },
    { "清除", "clear" },
    { "记录…", "record…" },
    { "停止记录", "stop" },
    { "正在记录：%1", "recording to %1" },
    { "时间 (s)", "time (s)" },
    { "距离 (m)", "distance (m)" },
    { "温度 (°C)", "temperature (°C)" },
    { "温度", "temperature" },
    { "发射", "emission" },
    { "报警", "alarm" },
    { "数量", "count" },
    { "平均值", "mean" },
    { "标准差", "std dev" },
    { "最小值", "min" },
    { "最大值", "max" },
    { "应答速率 (次/秒)", "answers per second" },
    { "校验错误丢弃", "bad-check frames dropped" },
    { "记录数据", "record readings" },
    { "CSV 文件 (*.csv)", "CSV files (*.csv)" },
    { "无法开始记录。", "Could not start recording." },
    { "记录已停止。", "Recording stopped." },
    { "[%1] 串口 %2 已断开（%3）", "[%1] the port %2 went away (%3)" },
    { "没有主机和端口：请写成 %1", "no host and port: write %1" },
    { "IPv6 地址缺少右方括号 ']'", "the IPv6 address has no closing ']'" },
    { "方括号中的 '%1' 不是 IPv6 地址", "'%1' in brackets is not an IPv6 address" },
    { "没有 TCP 端口：请写成 %1", "no TCP port: write %1" },
    { "IPv6 地址须写在方括号中，如 %1[ADDRESS]:PORT", "write an IPv6 address in brackets, as %1[ADDRESS]:PORT" },
    { "没有主机：请写成 %1", "no host: write %1" },
    { "'%1' 不是主机名或地址", "'%1' is not a host name or address" },
    { "TCP 端口必须是 1 到 65535 的数字，不能是 '%1'", "the TCP port must be a number from 1 to 65535, not '%1'" },
    { "找不到主机：%1", "host not found: %1" },
    { "连接被拒绝：%1 上没有服务器在监听", "connection refused: no server listens on %1" },
    { "%2 秒内未能连接到 %1", "no connection to %1 within %2 s" },
    { "服务器发来的是数据而不是 telnet 协商：这不是 RFC 2217 端口（原始 TCP 端口请写 tcp://%1）", "the server sent data instead of a telnet negotiation: it is not an RFC 2217 port (for a raw port write tcp://%1)" },
    { "服务器在 %1 秒内没有发来 telnet 协商：它正忙于另一个客户端（一次只服务一个客户端的服务器，如 pyserial 的，让后来的连接一直等着），或者这不是 RFC 2217 端口（原始 TCP 端口请写 tcp://%2，TLS 端口请写 rfc2217s://%2）", "the server sent no telnet negotiation within %1 s: it is busy with another client (a server that serves one client at a time, as pyserial's does, leaves the next connection waiting unanswered), or it is not an RFC 2217 port (for a raw port write tcp://%2, for a TLS port rfc2217s://%2)" },
    { "服务器拒绝 RFC 2217 串口控制（COM-PORT-OPTION）", "the server refuses RFC 2217 port control (COM-PORT-OPTION)" },
    { "服务器拒绝了波特率 %1（它回答 %2）", "the server refused the baud rate %1 (it answered %2)" },
    { "服务器在 %1 秒内没有同意 RFC 2217 串口控制", "the server did not agree to RFC 2217 port control within %1 s" },
    { "服务器在 %2 秒内没有确认波特率 %1", "the server did not confirm the baud rate %1 within %2 s" },
    { "服务器在 %1 秒内没有确认 8 位数据位、无校验、1 位停止位", "the server did not confirm 8 data bits, no parity, 1 stop bit within %1 s" },
    { "服务器拒绝了 8 位数据位、无校验、1 位停止位", "the server refused 8 data bits, no parity, 1 stop bit" },
    { "正被另一个客户端占用（服务器说：%1）", "in use by another client (the server says: %1)" },
    { "服务器立即关闭了连接：端口正被另一个客户端占用，或服务器拒绝了连接", "the server closed the connection at once: the port is in use by another client, or the server refused the connection" },
    { "与 %1 的连接已断开：服务器关闭了连接", "the connection to %1 was lost: the server closed it" },
    { "与 %1 的连接已断开：%2", "the connection to %1 was lost: %2" },
    { "不是网络端口名（rfc2217://HOST:PORT 或 tcp://HOST:PORT）", "not a network port name (rfc2217://HOST:PORT or tcp://HOST:PORT)" },
    { "已取消", "cancelled" },
    { "%1 的名称解析在 %2 秒内没有得到回答", "name lookup for %1 got no answer within %2 s" },
    { "%1 的名称解析失败：%2", "name lookup for %1 failed: %2" },
    { "无法连接到 %1：%2", "cannot connect to %1: %2" },
    { "写入 %1 失败：%2", "writing to %1 failed: %2" },
    { "端口没有打开", "the port is not open" },
    { "只写入了 %2 字节中的 %1 字节", "only %1 of %2 bytes were written" },
    { "串口未打开，没有发送", "the port is not open; nothing was sent" },
    { "[%1] 发送失败：%2", "[%1] sending failed: %2" },
    { "测试方案", "test plan" },
    { "方案文件：", "plan file:" },
    { "选择…", "choose…" },
    { "记录文件夹：", "records folder:" },
    { "序列号：", "serial number:" },
    { "开始", "start" },
    { "中止", "abort" },
    { "步骤", "step" },
    { "命令", "command" },
    { "测量值", "measured" },
    { "限值", "limits" },
    { "结果", "outcome" },
    { "序列号", "serial" },
    { "时间", "time" },
    { "结论", "verdict" },
    { "请先打开串口", "open the port first" },
    { "选择测试方案", "choose a test plan" },
    { "测试方案 (*.yaml *.yml)", "test plans (*.yaml *.yml)" },
    { "选择记录文件夹", "choose the records folder" },
    { "无法开始：%1", "cannot start: %1" },
    { "记录：%1", "record: %1" },
    { "运行中", "running" },
    { "操作员中止了测试", "the operator aborted the test" },
    { "工位：", "station:" },
    { "操作员：", "operator:" },
    { "未设置", "not set" },
    { "%1，产线 %2，夹具 %3", "%1, line %2, fixture %3" },
    { "未运行", "not run" },
    { "无", "none" },
    { "扫描工牌", "scan the badge" },
    { "JUnit：", "JUnit:" },
    { "工位文件无法使用", "the station file cannot be used" },
    { "工位要求操作员工牌：请先扫描工牌", "the station asks for the operator's badge: scan it first" },
    { "工牌应为最多 64 个可打印字符", "a badge is at most 64 printable characters" },
    { "选择 JUnit 报告文件", "choose the JUnit report file" },
    { "JUnit 报告 (*.xml)", "JUnit reports (*.xml)" },
    { "测距速率 (次/秒)", "shots per second" },
    { "复制", "copy" },
    { "导出…", "export…" },
    { "10 秒", "10 s" },
    { "60 秒", "60 s" },
    { "10 分钟", "10 min" },
    { "全部", "all" },
    { "无回波", "no echo" },
    { "导出曲线", "export plot" },
    { "无法导出曲线。", "Could not export the plot." },
    { "PNG 图片 (*.png)", "PNG images (*.png)" },
    { "SVG 图片 (*.svg)", "SVG images (*.svg)" },
    { "PDF 文件 (*.pdf)", "PDF files (*.pdf)" },
    { "%1：只能保存为 PNG、SVG 或 PDF", "%1: only PNG, SVG or PDF can be saved" },
    { "打开记录…", "open recording…" },
    { "打开记录", "open recording" },
    { "无法载入记录。", "Could not load the recording." },
    { "请先关闭串口", "close the port first" },
    { "%1，第 %2 行：%3", "%1, line %2: %3" },
    { "无法打开记录 %1：%2", "Could not open the recording %1: %2" },
    { "文件是空的", "the file is empty" },
    { "不是本程序的读数记录（表头不符）", "not a readings record of this tool (the header differs)" },
    { "应有 %1 列，实有 %2 列", "%2 columns where %1 belong" },
    { "%1 列的值无效：%2", "the %1 column holds an invalid value: %2" },
    { "elapsed_s 倒退", "elapsed_s runs backwards" },
    { "含有非 ASCII 字节", "holds bytes that are not ASCII" },
    { "行尾不是 CR LF（行不完整）", "the line does not end in CR LF (cut short)" },
    { "行太长", "the line is too long" },
    { "含有不跟 LF 的 CR", "holds a CR without LF" },
    { "分布", "histogram" },
    { "%1 被锁文件 %2 锁住，文件里没有可识别的进程号：若没有程序在用该设备，请删除此文件（%3 秒后视为失效）", "%1 is locked by the lock file %2, which names no process: if no program is using the device, delete that file (it counts as stale after %3 s)" },
    { "没有打开 %1 的权限：文件夹 %2（%3）不允许当前用户进入", "permission denied for %1: the folder %2 (%3) does not let this user through" },
    { "没有打开 %1 的权限：设备为 %2，组成员不能读写，加入哪个组都没有用；请管理员修改设备权限", "permission denied for %1: the device is %2, which no group may read and write, so no group membership helps; an administrator must change its permissions" },
    { "与 %1 的连接已断开：服务器 %2 秒没有应答", "the connection to %1 is gone: the server has not answered for %2 s" },
    { "与 %1 的连接已断开：服务器违反了 telnet 协议（子协商超过 %2 字节仍未结束）", "the connection to %1 is broken: the server breaks the telnet protocol (a subnegotiation still unfinished after %2 bytes)" },
    { "串口名太长（%1 个字符，最多 %2 个）：%3…", "the port name is too long (%1 characters, at most %2): %3…" },
    { "串口名“%1”的开头或结尾有空白字符", "the port name '%1' begins or ends with a blank" },
    { "“%1”不是串口名：网络串口写作 %2HOST:PORT", "'%1' is no port name: a network port is named %2HOST:PORT" },
    { "%1 是 telnet（RFC 2217）端口，不是原始 TCP 端口：请写作 rfc2217://%1", "%1 is a telnet (RFC 2217) port, not a raw TCP one: name it rfc2217://%1" },
    { "进程 %1", "process %1" },
    { "%1（进程号 %2）", "%1 (pid %2)" },
    { "%1 也被 %2 打开：它可能会读走模块的应答", "%1 is also open by %2: it may read the module's answers" },
    { "[%1] 警告：%2", "[%1] warning: %2" },
    { "[%1] 已没有其他程序打开串口 %2", "[%1] no other program has %2 open any more" },
    { "断开时模块正在测距或照射，它可能仍在测距并发射激光", "the module was ranging or designating when the link was lost: it may still be ranging with emission" },
    { "串口 %1 已重新打开。断开时模块正在测距或照射，它可能仍在测距并发射激光。\n要发送停止命令吗？", "the port %1 is open again. The module was ranging or designating when the link was lost: it may still be ranging with emission.\nSend stop?" },
    { "发送停止", "send stop" },
    { "不发送", "don't send" },
    { "与 %1 的连接已断开：%2 秒没有收到任何字节，而模块此时必须应答（服务器或其设备已停止工作）", "the connection to %1 is gone: nothing came back for %2 s while the module had to answer (the server or its device has stopped working)" },
    { "与 %1 的连接已断开：服务器违反了 telnet 协议（子协商 %2 秒仍未结束）", "the connection to %1 is broken: the server breaks the telnet protocol (a subnegotiation still unfinished after %2 s)" },
    { "%1 被一个已经结束的程序留在了独占模式：没有进程占用它。root 仍能打开它；设置它的程序正常关闭时会清除该模式（或者结束它的另一端，如模拟器）", "%1 was left in exclusive mode by a program that ended; no process holds it. root can still open it; the program that set it clears it when it closes properly (or end its far end, such as the simulator)" },
    { "模块没有请求文件：它可能还停在上次没有完成的升级的引导程序里。请给模块断电再上电（或等引导程序超时回到正常模式），然后再试", "the module never asked for the file: it may still be in its boot loader from an upgrade that did not finish. Power the module off and on (or wait until its boot loader times out and returns to normal mode), then try again" },
    { "行尾不是 CR LF", "the line does not end in CR LF" },
    { "%1（缩放）", "%1 (zoomed)" },
    { "缩放", "zoomed" },
    { "%1 s 起", "from %1 s" },
    { "缩放范围内 %1 s 之前的读数已不再保留（只剩最小/最大值带）：这些行只统计 %1 s 之后的读数", "the readings of the zoomed span before %1 s are no longer kept (only their min/max bands are): these rows count the readings from %1 s on" },
    { "缩放行的统计起点 (s)", "zoomed rows counted from (s)" },
    { "%1 不是普通文件（而是目录、命名管道或设备等），不能作为记录打开。", "%1 is not a regular file (it is a directory, named pipe, device or the like) and cannot be opened as a recording." },
    { "上一次记录仍在写入此文件（写入很慢，例如网络共享或 U 盘）：请稍后再试，或选择另一个文件", "the last recording is still writing to this file (its writes are slow, as on a network share or a USB stick): try again in a moment, or choose another file" },
    { "显示行数 ", "lines shown " },
    { "接收区和发送区只显示最后这么多行；保存日志仍写入自上次清空以来收到的全部内容（发送区不保存）", "the receive and send views show only this many last lines; save logs still writes everything received since the last clear all (the send view is not saved)" },
    { "%1 s 之前：每 %2 s 的最小/最大值；之后：每个读数", "before %1 s: min/max of each %2 s; after: every reading" },
    { "此处只有每 %1 s 的最小/最大值：读数已不再保留", "only the min/max of each %1 s here: its readings are no longer kept" },
    { "快捷键：%1", "shortcut: %1" },
    { "串口未打开，模块没有收到升级请求：请先打开串口，再选择文件", "the port is not open, so the module got no upgrade request: open the port first, then choose the file" },
    { "升级准备未能发出：%1", "the blocks that prepare the upgrade could not be sent: %1" },
    { "正在升级：现在关闭，模块将停在引导程序中，文件只发送了一部分。仍要关闭吗？", "An upgrade is running: closed now, the module stays in its boot loader with only part of the file. Close anyway?" },
    { "继续升级", "keep upgrading" },
    { "仍然关闭", "close anyway" },
    { "显示大小", "as shown" },
    { "导出图片的大小", "size of the exported picture" },
    { "不换文件", "one file" },
    { "每小时换文件", "new file every hour" },
    { "每 100 MB 换文件", "new file every 100 MB" },
    { "每 10 MB 换文件", "new file every 10 MB" },
    { "记录在每段时间或每个大小之后接着写入新文件（名称加 -001、-002…）；打开其中任一文件即打开整个记录", "the recording goes on in a new file after each period or size (its name with -001, -002, ...); opening any of its files opens the whole recording" },
    { "每 %1 s 的最小/最大值（读数比像素密）：放大可见每个读数", "min/max of each %1 s (readings closer than pixels): zoom in for every reading" },
    { "历史", "history" },
    { "刷新", "refresh" },
    { "从", "from" },
    { "到", "to" },
    { "方案：", "plan:" },
    { "失败步骤", "failing step" },
    { "次数", "count" },
    { "占比", "share" },
    { "累计占比", "cumulative share" },
    { "工位", "station" },
    { "方案", "plan" },
    { "尝试", "attempt" },
    { "失败于", "failed at" },
    { "记录", "record" },
    { "打开此记录", "open this record" },
    { "测量：", "measurement:" },
    { "历史查询失败：%1", "history query failed: %1" },
    { "等待保存或转发的运行：%1", "runs waiting to be stored or forwarded: %1" },
    { "单元 %1，运行 %2，复测 %3；首次通过率 %4，最终通过率 %5", "units %1, runs %2, retests %3; first-pass yield %4, final yield %5" },
    { "%1：数量 %2，均值 %3，标准差 %4，最小 %5，最大 %6，Cp %7，Cpk %8，每日漂移 %9", "%1: count %2, mean %3, sd %4, min %5, max %6, Cp %7, Cpk %8, drift per day %9" },
    { "此前没有运行", "no earlier runs" },
    { "此前的运行：", "earlier runs:" },
    { "%1  %2  工位 %3  %4  第 %5 次", "%1  %2  station %3  %4  attempt %5" },
    { "失败于 %1", "failed at %1" },
    { "扫描序列号：", "scan serial:" },
    { "全部开始", "start all" },
    { "重测失败", "retest failed" },
    { "空", "empty" },
    { "就绪", "ready" },
    { "打开中", "opening" },
    { "不可用", "unusable" },
    { "%1 不接受客户端证书 %2（%3）", "%1 does not accept the client certificate %2 (%3)" },
    { "%1 不是 TLS 端口：服务器以明文回答（请写作 rfc2217://%1 或 tcp://%1）", "%1 is not a TLS port: the server answers in clear text (write rfc2217://%1 or tcp://%1)" },
    { "%1 不是 TLS 端口：服务器先以明文发来了数据（请写作 rfc2217://%1 或 tcp://%1）", "%1 is not a TLS port: the server spoke first, in clear text (write rfc2217://%1 or tcp://%1)" },
    { "%1 在 %2 秒内没有完成 TLS 握手：这可能是明文端口（请写作 rfc2217://%1 或 tcp://%1），或服务器没有完成握手", "%1 did not finish the TLS handshake within %2 s: it may be a clear-text port (write rfc2217://%1 or tcp://%1), or a server that never finishes it" },
    { "%1 在 TLS 握手后立即关闭了连接：它不接受客户端证书 %2，或正被另一个客户端占用", "%1 closed the connection right after the TLS handshake: it does not accept the client certificate %2, or it is in use by another client" },
    { "%1 在 TLS 握手后立即关闭了连接：它要求客户端证书（请给出 --tls-cert FILE 和 --tls-key FILE），或正被另一个客户端占用", "%1 closed the connection right after the TLS handshake: it asks for a client certificate (give --tls-cert FILE and --tls-key FILE), or it is in use by another client" },
    { "%1 在收到我们的第一批字节时一言不发地关闭了连接：它可能是 TLS 端口（请写作 tls://%1），或拒绝了这个客户端", "%1 closed the connection without a word at our first bytes: it may be a TLS port (write tls://%1), or it refuses this client" },
    { "%1 是 TLS 端口：请写作 tls://%1", "%1 is a TLS port: write tls://%1" },
    { "%1 的证书不属于主机 %2（证书上的名字：%3）", "the certificate of %1 is not for the host %2 (it names %3)" },
    { "%1 的证书不是由%2签发的：请用 --tls-ca FILE 给出它的 CA，或用 --tls-pin 在首次连接时信任它（SHA-256 %3）", "the certificate of %1 is not signed by %2: give its CA with --tls-ca FILE, or trust it on first use with --tls-pin (SHA-256 %3)" },
    { "%1 的证书已于 %2 过期", "the certificate of %1 expired on %2" },
    { "%1 的证书已更换：记住的 SHA-256 为 %2，现在是 %3（若是服务器换了证书，请从 %4 中删去它的那一行）", "the certificate of %1 has changed: pinned SHA-256 %2, now %3 (if the server's certificate was replaced, remove its line from %4)" },
    { "%1 的证书要到 %2 才生效", "the certificate of %1 is not valid before %2" },
    { "%1 的证书链超过 %2 层", "the certificate chain of %1 is longer than %2" },
    { "%1 要求客户端证书（%2）：请给出 --tls-cert FILE 和 --tls-key FILE", "%1 asks for a client certificate (%2): give --tls-cert FILE and --tls-key FILE" },
    { "与 %1 的 TLS 连接失败：%2", "the TLS link to %1 failed: %2" },
    { "无法把 %1 的证书指纹存入 %2", "cannot store the certificate fingerprint of %1 in %2" },
    { "未知的端口协议“%1://”：网络串口写作 rfc2217://、rfc2217s://、tcp:// 或 tls://HOST:PORT", "unknown port scheme '%1://': a network port is written rfc2217://, rfc2217s://, tcp:// or tls://HOST:PORT" },
    { "系统信任的 CA", "the system's trusted CAs" },
    { "%1 不是未加密的 PEM 私钥（RSA 或 EC）", "%1 is not an unencrypted PEM private key (RSA or EC)" },
    { "%1 中没有 PEM 格式的证书", "%1 holds no PEM certificate" },
    { "TLS 文件不存在：%1", "TLS file not found: %1" },
    { "客户端证书和密钥须一起给出（--tls-cert 和 --tls-key）", "a client certificate and its key go together (--tls-cert and --tls-key)" },
    { "无法读取 TLS 文件：%1", "cannot read the TLS file: %1" },
    { "🔒 TLS", "🔒 TLS" },
    { "加密连接（TLS）到 %1：服务器证书 SHA-256 %2", "encrypted link (TLS) to %1: server certificate SHA-256 %2" },
};

// Every text the form sets, in the order retranslateUi sets it. A key names
// the object; "#i" addresses a combo box item or a tab by index.
const struct FormText {
    // An object name as set in the form, optionally with an index: "tabWidget#1" is the second tab
    // of tabWidget. "MainWindow" stands for the window's own title. textOf resolves these keys,
    // and everyFormTextListed builds the same spelling from the live widgets, so the two have to
    // agree on the format.
    const char *key;
    // The untranslated text, byte for byte as in the form. Under the English file it is also the
    // key with which english() finds the expected translation, so one blank too many here gives
    // the source back instead of the translation.
    const char *source;
} formTextTable[] = {
    { "MainWindow", "Energy" },
    { "portNameBox#0", "COM1" }, { "portNameBox#1", "COM2" }, { "portNameBox#2", "COM3" },
    { "portNameBox#3", "COM4" }, { "portNameBox#4", "COM5" }, { "portNameBox#5", "COM6" },
    { "baudrateBox#0", "2400" }, { "baudrateBox#1", "4800" }, { "baudrateBox#2", "9600" },
    { "baudrateBox#3", "19200" }, { "baudrateBox#4", "38400" }, { "baudrateBox#5", "57600" },
    { "baudrateBox#6", "115200" },
    { "openButton", "打开串口" },
    { "searchButton", "检测" },
    { "label_Serial", "串口" },
    { "groupBox_zhaosheVantor", "照   射" },
    { "Btn_Button_7", " 停止测/照" },
    { "Btn_Button_6", " 照 射" },
    { "label_49", " 编     码  " },
    { "label_50", "持续时间" },
    { "label_7", "S" },
    { "groupBox_Vantorcj", "测  距" },
    { "Btn_Button_3", " 单次测距" },
    { "pushButton_2", "首/末目标" },
    { "HeadTailbox#0", "首目标" },
    { "HeadTailbox#1", "末目标" },
    { "Btn_Button_5", "连续测距5" },
    { "Btn_Button_4", "连续测距1" },
    { "pushButton", "选   通" },
    { "label_6", " m" },
    { "Btn_Button_8", " 设置" },
    { "groupBox_paramVantor", "参  数" },
    { "Param_Set_Btn", "编码读取" },
    { "Editcodelabel", "编    码" },
    { "label_22", "ms" },
    { "Param_Chg_Btn", "编码设置" },
    { "label", "周    期" },
    { "groupBox_xtVantor", "系  统" },
    { "Tmplabel", "温     度" },
    { "label_warning", "报 警" },
    { "Btn_Button_1", " 待 机" },
    { "Btn_Button_2", "自 检" },
    { "Btn_Button_9", "次数查询" },
    { "tabWidget#0", "VantorC" },
    { "label_24", "文件路径" },
    { "transmitBrowse", "选择文件" },
    { "progresslabel", "传输进度" },
    { "transmitButton", "升级程序" },
    { "tabWidget#1", "程序升级" },
    { "label_8", "距离1" },
    { "label_12", "距离2" },
    { "label_20", "距离3" },
    { "label_29", " 多" },
    { "label_28", " 回" },
    { "label_9", " 主" },
    { "NoticeLabel", "" },  // empty in every language, never looked up
    { "saveDataButton", "保存日志" },
    { "label_3", "接收数据" },
    { "Btn_clear_Rec", "清  空" },
    { "label_5", "发送数据" },
    { "checkBox_Show", "显示数据" },
    { "checkBox_hex", "HEX" },
    { "timeZoneCheckBox", "加时间戳" },
    { "Btn_clear_Send", "清  空" },
    { "label_4", "编辑数据" },
    { "sendButton", "发   送" },
};

// The ":/" paths name resources compiled into the program, so the tests check the files that are
// embedded and not copies lying on disk. A file left out of the resources fails at the copy in
// entriesOf or at load().
const QString qmEnglish = QStringLiteral(":/i18n/language/i18n/Corvane_yin_en.qm");
const QString qmChina = QStringLiteral(":/i18n/language/i18n/Corvane_zh_CN.qm");
const QString qmTaiwan = QStringLiteral(":/i18n/language/i18n/Corvane_zh_TW.qm");
const QString qmNorway = QStringLiteral(":/i18n/language/i18n/Corvane_nb_NO.qm");

// Joins the two tables, the fixed entries first, so that the tests and english() walk one list. It
// is built anew on each call; a range-for directly over the returned vector is fine, because the
// loop keeps the temporary alive until it ends.
std::vector<Message> allEnglishMessages()
{
    // The vector copies only the pointer pairs. The null translations of the first table come
    // along, so each user of the joined list has to test m.english before turning it into a
    // QString.
    std::vector<Message> all(std::begin(englishMessages), std::end(englishMessages));
    all.insert(all.end(), extraEnglishMessages.begin(), extraEnglishMessages.end());
    return all;
}

// Readable form of a text with its blanks and line ends kept visible.
QString shown(const QString &text)
{
    // Works on a copy, because replace() changes the string in place. "保存完成\r\n" comes out on one
    // line with \r and \n spelled out and quotes around it, so a leading or trailing blank, or a
    // lost carriage return, can be seen in a failure message.
    QString s = text;
    s.replace('\r', QLatin1String("\\r")).replace('\n', QLatin1String("\\n"));
    return '"' + s + '"';
}

// The common form in which file entries are compared. entriesOf and fileEntries_data both build
// their lines here, so the two sides are quoted and escaped alike, and a difference can only come
// from the texts. The empty-translation count in fileEntries relies on this layout too: such a
// line ends in -> "".
QString entryLine(const QString &source, const QString &translation)
{
    return shown(source) + " -> " + shown(translation);
}

// The value of <byte value="..."/>: "x" and hexadecimal digits, or decimal.
ushort byteValue(const QString &value)
{
    // "xd" loses its x and is read in base 16, giving 13, the carriage return; "10" without the x
    // is read as decimal, a line feed. Text that is not a number gives 0, since toUShort() returns
    // 0 on failure and the result is not checked for it.
    return value.startsWith('x') ? value.mid(1).toUShort(nullptr, 16) : value.toUShort();
}

// Text of an element that may hold <byte value="xd"/> for control characters.
QString readText(QXmlStreamReader &xml)
{
    // The reader must stand on the start tag of the element, and it is left on the matching end
    // tag, so the caller's loop can go straight on. readElementText() would not do here: by
    // default it reports an error at a child element such as <byte>.
    QString text;
    // A text with a carriage return arrives in pieces: characters, the start of <byte>, its end,
    // then more characters. The end of <byte> must not stop the loop, or everything after the
    // control character would be lost. atEnd() also turns true on a parse error, so damaged XML
    // ends the loop too; entriesOf reports it afterwards.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isCharacters())
            text += xml.text();
        else if (xml.isStartElement() && xml.name() == QLatin1String("byte"))
            text += QChar(byteValue(xml.attributes().value("value").toString()));
        else if (xml.isEndElement() && xml.name() != QLatin1String("byte"))
            break;
    }
    // For an element without content this is the empty string, the same text that fileEntries_data
    // puts in for a null translation, so untranslated entries compare equal.
    return text;
}

// The entries of a compiled file as "source -> translation" lines, read back
// with Qt's own converter. Every entry must be in the window's context.
QStringList entriesOf(const QString &resource, QString *error)
{
    // The converter is a separate process and cannot open a ":/" path, so the resource is first
    // written to a real file. The directory and the copy are removed when this object goes out of
    // scope, on the early returns as well.
    QTemporaryDir dir;
    // The .qm extension matters: no input format is given on the command line, and lconvert then
    // goes by the file name.
    const QString copy = dir.path() + "/file.qm";
    if (!QFile::copy(resource, copy)) {
        *error = "cannot copy " + resource;
        // An empty list is also the right answer for a file without entries, as for zh_TW and
        // nb_NO. Only the error text tells the two cases apart, so callers must check it before
        // they look at the list.
        return {};
    }
    // The converter of the Qt installation in use comes first, and the search path is the
    // fallback. If neither has it, the path is empty, the process does not start, and the check
    // after start() reports the failure.
    QString lconvert = QLibraryInfo::location(QLibraryInfo::BinariesPath) + "/lconvert";
    if (!QFile::exists(lconvert))
        lconvert = QStandardPaths::findExecutable("lconvert");
    QProcess p;
    // "-o -" sends the TS text to standard output, from where it is parsed directly, so no second
    // temporary file is needed.
    p.start(lconvert, { "-i", copy, "-of", "ts", "-o", "-" });
    // waitForFinished() is false when the process could not start or has not ended after 60 s. It
    // has to come first, because the exit code means something only once the process has finished.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        *error = "lconvert failed: " + lconvert + " " + QString::fromLocal8Bit(p.readAllStandardError());
        return {};
    }
    // One line per message in file order, duplicates included. They are not merged, so an entry
    // that is in the file twice shows up as a difference in fileEntries.
    QStringList entries;
    QXmlStreamReader xml(p.readAllStandardOutput());
    // Both carry over from one element to the next: a TS file gives a context's name before its
    // messages, and a message's source before its translation. When a translation is reached,
    // these hold the text and the context it belongs to.
    QString context, source;
    while (!xml.atEnd()) {
        // Only start tags matter at this level. readText consumes the inside of source and
        // translation, nested <byte> elements included, so those do not turn up here.
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name")) {
            // A context name is plain text without <byte> elements, so the reader's own function
            // is enough.
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = readText(xml);
        } else if (xml.name() == QLatin1String("translation")) {
            // A wrong context is recorded but reading goes on, so the last such entry is the one
            // reported. The context matters because the window's lookups use "MainWindow"; an
            // entry under another name would be in the file and still not be found.
            if (context != QLatin1String("MainWindow"))
                *error = "entry outside MainWindow: " + shown(source);
            entries << entryLine(source, readText(xml));
        }
    }
    // Checked only after the loop, since the reader shows an error simply as the end of input.
    // Output that is empty or cut off is caught here instead of passing as a short list of
    // entries. This message replaces a context error noted earlier.
    if (xml.hasError())
        *error = xml.errorString();
    return entries;
}

// Section tags of a .qm file after its 16-byte magic number.
QList<int> sectionsOf(const QByteArray &qm)
{
    // A section is one tag byte, a four-byte length with the highest byte first, and then that
    // many bytes of content. Tags are collected in file order, and the contents are skipped
    // unread.
    QList<int> tags;
    int at = 16;
    // Goes on only while a whole tag and length, five bytes, are left. A file of just the 16-byte
    // header therefore gives an empty list, and a few stray bytes at the end are not read past.
    while (at + 5 <= qm.size()) {
        // Each byte goes through quint8 first because char may be signed: 0x88 would otherwise
        // widen to 0xFFFFFF88 and set all the higher bits of the length.
        const quint32 length = quint32(quint8(qm[at + 1])) << 24 | quint32(quint8(qm[at + 2])) << 16
                               | quint32(quint8(qm[at + 3])) << 8 | quint32(quint8(qm[at + 4]));
        tags << quint8(qm[at]);
        // Five bytes of tag and length, then the content: a section at 16 with length 5 puts the
        // next tag at 16 + 5 + 5 = 26.
        at += 5 + int(length);
    }
    return tags;
}

// Reads the text that a key of formTextTable points to from the live window. The object is found
// by name at any depth, and its class decides which getter applies. The classes tried here do not
// derive from one another, so the order of the tests does not matter.
QString textOf(QMainWindow &window, const QString &key)
{
    // findChild() searches only below the window and not the window itself, so the title needs its
    // own branch.
    if (key == QLatin1String("MainWindow"))
        return window.windowTitle();
    const QString name = key.section('#', 0, 0);
    // A key without "#" gives an empty section, and toInt() makes 0 of it. That is harmless, as
    // only the combo box and tab branches use the index.
    const int index = key.section('#', 1, 1).toInt();
    QObject *o = window.findChild<QObject *>(name);
    // If no object has the name, o is null, and qobject_cast passes null through. All branches are
    // then skipped and the last line is reached.
    if (auto *combo = qobject_cast<QComboBox *>(o))
        return combo->itemText(index);
    if (auto *tabs = qobject_cast<QTabWidget *>(o))
        return tabs->tabText(index);
    if (auto *group = qobject_cast<QGroupBox *>(o))
        return group->title();
    if (auto *label = qobject_cast<QLabel *>(o))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(o))
        return button->text();
    // An unknown name or a class not handled above gives a visible marker instead of an empty
    // text. In formTexts the comparison then fails with the key in the message, for example "<no
    // label_99>".
    return QStringLiteral("<no %1>").arg(key);
}

// The text the form should show under the English file: "串口" gives "serialport", while "HEX",
// which has an empty translation, gives "HEX" again. This mirrors the fallback of the
// application's lookup without using Qt's translator, so formTexts has an independent expectation.
QString english(const QString &source)
{
    for (const Message &m : allEnglishMessages())
        if (source == QString::fromUtf8(m.source))
            return m.english ? QString::fromUtf8(m.english) : source;
    // Texts without an entry come back unchanged, as they do from QCoreApplication::translate().
    return source;
}

} // namespace

// Checks the translation files at three levels: the entries read back with the converter, single
// lookups through QTranslator, and the finished form. Qt Test runs the private slots as test
// functions and feeds each from the slot of the same name ending in _data, once per row. The
// lookup slots install a translator for the whole application and take it out again, so no slot
// depends on what another left behind.
class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void fileEntries_data();
    void fileEntries();
    void emptyFiles();
    void englishLookups();
    void nearMisses_data();
    void nearMisses();
    void formTexts_data();
    void formTexts();
    void everyFormTextListed();
};

void TestTranslations::fileEntries_data()
{
    // The columns must be declared before the first row, and their names and types must match the
    // QFETCH calls in fileEntries.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("expected");

    QStringList en;
    // A null translation is expected as an empty string here, because this test looks at what the
    // file holds. What a lookup makes of it is checked in englishLookups.
    for (const Message &m : allEnglishMessages())
        en << entryLine(QString::fromUtf8(m.source), QString::fromUtf8(m.english ? m.english : ""));
    QTest::newRow("yin_en") << qmEnglish << en;
    // The source texts are mostly Chinese already. This file holds a single entry, and all other
    // texts fall back to their source when it is installed.
    QTest::newRow("zh_CN") << qmChina << QStringList{ entryLine("ms", "毫秒") };
    QTest::newRow("zh_TW") << qmTaiwan << QStringList();
    QTest::newRow("nb_NO") << qmNorway << QStringList();
}

void TestTranslations::fileEntries()
{
    QFETCH(QString, file);
    QFETCH(QStringList, expected);
    QString error;
    QStringList entries = entriesOf(file, &error);
    // Has to come before the comparison: after a failed conversion the list is empty, which would
    // match the expected empty list of zh_TW and nb_NO.
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The converter's order need not be that of the tables, so both sides are sorted. Duplicates
    // survive sorting, so an entry too many still shows.
    entries.sort();
    expected.sort();
    QCOMPARE(entries, expected);

    if (file == qmEnglish) {
        // 82 fixed entries plus however many are in the extra table. The count holds the file to
        // the number of the fixed part, separately from the texts compared above.
        QCOMPARE(entries.size(), englishMessageCount + int(extraEnglishMessages.size()));
        // The comparison above takes its expectation from the tables, so an extra entry given
        // nullptr, and empty in the file too, would pass it. Here it would give 19 instead of 18.
        // The pattern can rely on the end of the line because shown() has escaped any line ends.
        QCOMPARE(entries.filter(QRegularExpression(" -> \"\"$")).size(), emptyTranslationCount);
    }
}

// zh_TW is the bare format header; nb_NO carries its language and plural rule.
void TestTranslations::emptyFiles()
{
    QFile taiwan(qmTaiwan), norway(qmNorway);
    QVERIFY(taiwan.open(QIODevice::ReadOnly));
    QVERIFY(norway.open(QIODevice::ReadOnly));
    const QByteArray tw = taiwan.readAll(), nb = norway.readAll();
    // Exactly the header and not one section. The next check then uses these bytes as the
    // reference for the start of nb_NO.
    QCOMPARE(tw.size(), 16);
    QCOMPARE(nb.left(16), tw);
    // The two section tags expected in nb_NO, in this order, since sectionsOf keeps the order of
    // the file. A section holding messages would add another tag and fail the comparison.
    enum { Language = 0xa7, NumerusRules = 0x88 };
    QCOMPARE(sectionsOf(nb), (QList<int>{ Language, NumerusRules }));

    for (const QString &path : { qmTaiwan, qmNorway }) {
        QTranslator t;
        // Loading succeeds although there is nothing to look up. isEmpty() then tells such a file
        // from one with entries, and formTexts uses the same property to predict whether it can be
        // installed.
        QVERIFY(t.load(path));
        QVERIFY(t.isEmpty());
    }
    QTranslator t;
    QVERIFY(t.load(qmNorway));
    QCOMPARE(t.language(), QStringLiteral("nb_NO"));
}

// Each English entry through QTranslator and through the installed
// application lookup: an empty translation falls back to the source text.
void TestTranslations::englishLookups()
{
    QTranslator t;
    QVERIFY(t.load(qmEnglish));
    // installTranslator() returns false for a translator without entries, so this also confirms
    // that the English file brought some.
    QVERIFY(QCoreApplication::installTranslator(&t));
    for (const Message &m : allEnglishMessages()) {
        // Asks this one file and returns a null string when it has nothing to offer. The
        // application's lookup on the next line goes through the installed translators and hands
        // back the source text if none of them answers.
        const QString direct = t.translate("MainWindow", m.source);
        const QString app = QCoreApplication::translate("MainWindow", m.source);
        const QString what = shown(QString::fromUtf8(m.source));
        if (m.english) {
            // QVERIFY2 instead of QCOMPARE, so that the message names the source text. All entries
            // run in one loop, and without it a failure would not say which entry it was.
            QVERIFY2(direct == QString::fromUtf8(m.english), qPrintable(what + " gave " + shown(direct)));
            QCOMPARE(app, QString::fromUtf8(m.english));
        } else {
            // isNull() is stricter than isEmpty(): an empty but non-null answer fails here as
            // well, since it could show up as a blank label instead of the source text.
            QVERIFY2(direct.isNull(), qPrintable(what + " gave " + shown(direct)));
            QCOMPARE(app, QString::fromUtf8(m.source));
        }
        // The context is part of the key: the same source text under another context must find
        // nothing, even where "MainWindow" has a translation.
        QVERIFY2(t.translate("OtherContext", m.source).isNull(), qPrintable(what));
    }
    // Installation holds for the whole application. Taken out here, the translator cannot answer
    // lookups in the slots that run next. If a check above returns early, the destructor of t
    // removes it instead.
    QCoreApplication::removeTranslator(&t);
}

// Lookup is exact: a text one blank or one line end off finds nothing.
void TestTranslations::nearMisses_data()
{
    // Each text is a small change to a real entry: " 编     码  " loses its blanks at one end, "清
    // 空" one of its two, "保存完成\r\n" its carriage return or its whole line end, and "HEX" its case.
    // A row stops being a near miss, and fails, once its text gets a translation of its own in the
    // English file.
    QTest::addColumn<QString>("text");
    QTest::newRow("no trailing blanks") << QStringLiteral(" 编     码");
    QTest::newRow("no leading blank") << QStringLiteral("编     码  ");
    QTest::newRow("one blank less") << QStringLiteral("清 空");
    QTest::newRow("blank added") << QStringLiteral("打开串口 ");
    QTest::newRow("line feed only") << QStringLiteral("保存完成\n");
    QTest::newRow("no line end") << QStringLiteral("保存完成");
    QTest::newRow("other case") << QStringLiteral("hex");
}

void TestTranslations::nearMisses()
{
    QFETCH(QString, text);
    QTranslator t;
    QVERIFY(t.load(qmEnglish));
    QVERIFY(QCoreApplication::installTranslator(&t));
    // Kept in a variable because translate() takes a plain pointer: constData() of a temporary
    // would dangle after the statement. The UTF-8 form is what both lookups expect as source text.
    const QByteArray utf8 = text.toUtf8();
    // The file itself must have no answer. The next line checks what the user would see: the text
    // exactly as asked for, not the translation of the similar entry.
    QVERIFY(t.translate("MainWindow", utf8.constData()).isNull());
    QCOMPARE(QCoreApplication::translate("MainWindow", utf8.constData()), text);
    QCoreApplication::removeTranslator(&t);
}

void TestTranslations::formTexts_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("yin_en") << qmEnglish;
    QTest::newRow("zh_CN") << qmChina;
    QTest::newRow("zh_TW") << qmTaiwan;
    QTest::newRow("nb_NO") << qmNorway;
    // No translator at all. formTexts recognises the empty name and skips loading, so this row
    // checks the source texts that zh_TW and nb_NO must show as well.
    QTest::newRow("none") << QString();
}

// With each file installed before setupUi, every text of the form.
void TestTranslations::formTexts()
{
    QFETCH(QString, file);
    QTranslator t;
    if (!file.isEmpty()) {
        QVERIFY(t.load(file));
        // Qt declines to install a file without entries; that changes nothing.
        QCOMPARE(QCoreApplication::installTranslator(&t), !t.isEmpty());
    }
    // Created after the translator is installed, since setupUi looks the texts up once through
    // retranslateUi. A translator installed later would leave the form unchanged until
    // retranslateUi ran again.
    QMainWindow window;
    Ui::MainWindow ui;
    ui.setupUi(&window);

    // All texts are gathered first and compared in one go, in table order.
    QStringList actual, expected;
    for (const FormText &f : formTextTable) {
        const QString source = QString::fromUtf8(f.source);
        // The source text is the default and stays for zh_TW, nb_NO and the row without a file.
        // The English file goes through english(), and zh_CN changes only "ms", the text of
        // label_22.
        QString want = source;
        if (file == qmEnglish)
            want = english(source);
        else if (file == qmChina && source == QLatin1String("ms"))
            want = QStringLiteral("毫秒");
        // The key goes in front on both sides, so a failure names the widget and not only the two
        // texts. Several widgets share a source text, such as "清  空", which both clear buttons
        // have.
        expected << f.key + QStringLiteral(": ") + shown(want);
        actual << f.key + QStringLiteral(": ") + shown(textOf(window, f.key));
    }
    QCOMPARE(actual, expected);

    // The window's code compares the target items with its own lookups of
    // the same texts; both sides must agree in every language.
    QCOMPARE(ui.HeadTailbox->itemText(0), QCoreApplication::translate("MainWindow", "首目标"));
    // Under the English file both sides give "End target"; without an entry both fall back to
    // "末目标". A blank changed in the form but not in the lookup would make them differ, and a
    // comparison with the selected item would then no longer match.
    QCOMPARE(ui.HeadTailbox->itemText(1), QCoreApplication::translate("MainWindow", "末目标"));
    QCoreApplication::removeTranslator(&t);
}

// No text-bearing widget of the form is missing from the table above.
void TestTranslations::everyFormTextListed()
{
    // No translator is installed here, so the widgets carry their source texts. Only whether a
    // text is there matters for this test; formTexts checks the wording.
    QMainWindow window;
    Ui::MainWindow ui;
    ui.setupUi(&window);
    // findChildren() does not return the window itself, so the key of its title is entered by
    // hand.
    QStringList found{ "MainWindow" };
    // Walks all widgets at any depth and builds the keys that textOf understands. Combo box items,
    // tabs, group boxes, labels and buttons are covered; a form that gains text in another kind of
    // widget needs a branch both here and in textOf.
    for (QWidget *w : window.findChildren<QWidget *>()) {
        const QString name = w->objectName();
        if (auto *combo = qobject_cast<QComboBox *>(w)) {
            // One key per item, counted from 0 as in the table: six ports give portNameBox#0 to
            // portNameBox#5. An item added to the form without a row in the table therefore fails
            // the test.
            for (int i = 0; i < combo->count(); ++i)
                found << name + '#' + QString::number(i);
        } else if (auto *tabs = qobject_cast<QTabWidget *>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                found << name + '#' + QString::number(i);
        } else if ((qobject_cast<QGroupBox *>(w) && !static_cast<QGroupBox *>(w)->title().isEmpty())
                   || (qobject_cast<QLabel *>(w) && !static_cast<QLabel *>(w)->text().isEmpty())
                   || (qobject_cast<QAbstractButton *>(w) && !static_cast<QAbstractButton *>(w)->text().isEmpty())) {
            // A widget with text but no object name adds an empty key, which matches nothing in
            // the table, so it is noticed too.
            found << name;
        }
    }
    // The other side of the comparison, taken from the table. Rows with an empty source are left
    // out because labels without text were left out above, and a key listed twice counts once, as
    // its widget was found once.
    QStringList listed;
    for (const FormText &f : formTextTable)
        if (!QByteArray(f.source).isEmpty() && !listed.contains(f.key))
            listed << f.key;
    // The widgets come in object-tree order and the table follows retranslateUi, so both are
    // sorted. Plain text order is enough, as it is the same on both sides.
    found.sort();
    listed.sort();
    // Works in both directions: a text in the form without a row in the table fails, and so does a
    // row whose widget was removed, renamed or lost its text.
    QCOMPARE(found, listed);
}

// Supplies main() with the application object that the form's widgets and installTranslator()
// need. The moc output is included below it because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
