<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>MainWindow</name>
    <message>
        <source>Energy</source>
        <translation></translation>
    </message>
    <message>
        <source>COM1</source>
        <translation></translation>
    </message>
    <message>
        <source>COM2</source>
        <translation></translation>
    </message>
    <message>
        <source>COM3</source>
        <translation></translation>
    </message>
    <message>
        <source>COM4</source>
        <translation></translation>
    </message>
    <message>
        <source>COM5</source>
        <translation></translation>
    </message>
    <message>
        <source>COM6</source>
        <translation></translation>
    </message>
    <message>
        <source>2400</source>
        <translation></translation>
    </message>
    <message>
        <source>4800</source>
        <translation></translation>
    </message>
    <message>
        <source>9600</source>
        <translation></translation>
    </message>
    <message>
        <source>19200</source>
        <translation></translation>
    </message>
    <message>
        <source>38400</source>
        <translation></translation>
    </message>
    <message>
        <source>57600</source>
        <translation></translation>
    </message>
    <message>
        <source>115200</source>
        <translation></translation>
    </message>
    <message>
        <source>打开串口</source>
        <translation>open port</translation>
    </message>
    <message>
        <source>检测</source>
        <translation>check port</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>serialport</translation>
    </message>
    <message>
        <source>照   射</source>
        <translation>laser radition</translation>
    </message>
    <message>
        <source> 停止测/照</source>
        <translation>stop radition/ranging</translation>
    </message>
    <message>
        <source> 照 射</source>
        <translation>radition start</translation>
    </message>
    <message>
        <source> 编     码  </source>
        <translation>code num</translation>
    </message>
    <message>
        <source>持续时间</source>
        <translation>continue time</translation>
    </message>
    <message>
        <source>S</source>
        <translation></translation>
    </message>
    <message>
        <source>测  距</source>
        <translation>laser ranging</translation>
    </message>
    <message>
        <source> 单次测距</source>
        <translation>single ranging</translation>
    </message>
    <message>
        <source>首/末目标</source>
        <translation>Head-End target</translation>
    </message>
    <message>
        <source>首目标</source>
        <translation>Head target</translation>
    </message>
    <message>
        <source>末目标</source>
        <translation>End target</translation>
    </message>
    <message>
        <source>连续测距5</source>
        <translation>continuous 5HZ</translation>
    </message>
    <message>
        <source>连续测距1</source>
        <translation>continuous 1HZ</translation>
    </message>
    <message>
        <source>选   通</source>
        <translation>range gating</translation>
    </message>
    <message>
        <source> m</source>
        <translation></translation>
    </message>
    <message>
        <source> 设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>参  数</source>
        <translation>parameters</translation>
    </message>
    <message>
        <source>编码读取</source>
        <translation>code read</translation>
    </message>
    <message>
        <source>编    码</source>
        <translation>code num</translation>
    </message>
    <message>
        <source>ms</source>
        <translation></translation>
    </message>
    <message>
        <source>编码设置</source>
        <translation>code set</translation>
    </message>
    <message>
        <source>周    期</source>
        <translation>period</translation>
    </message>
    <message>
        <source>系  统</source>
        <translation>system</translation>
    </message>
    <message>
        <source>温     度</source>
        <translation>temperature</translation>
    </message>
    <message>
        <source>报 警</source>
        <translation>alarm</translation>
    </message>
    <message>
        <source> 待 机</source>
        <translation>standby</translation>
    </message>
    <message>
        <source>自 检</source>
        <translation>self check</translation>
    </message>
    <message>
        <source>次数查询</source>
        <translation>queries total</translation>
    </message>
    <message>
        <source>VantorC</source>
        <translation>Osprey-9</translation>
    </message>
    <message>
        <source>文件路径</source>
        <translation>file path</translation>
    </message>
    <message>
        <source>选择文件</source>
        <translation>select file</translation>
    </message>
    <message>
        <source>传输进度</source>
        <translation>transfer percentage</translation>
    </message>
    <message>
        <source>升级程序</source>
        <translation>upgrade start</translation>
    </message>
    <message>
        <source>程序升级</source>
        <translation>package updated</translation>
    </message>
    <message>
        <source>距离1</source>
        <translation>Distance1</translation>
    </message>
    <message>
        <source>距离2</source>
        <translation>Distance2</translation>
    </message>
    <message>
        <source>距离3</source>
        <translation>Distance3</translation>
    </message>
    <message>
        <source> 多</source>
        <translation>mutireturn</translation>
    </message>
    <message>
        <source> 回</source>
        <translation>return</translation>
    </message>
    <message>
        <source> 主</source>
        <translation>emission</translation>
    </message>
    <message>
        <source>保存日志</source>
        <translation>save logs</translation>
    </message>
    <message>
        <source>接收数据</source>
        <translation>receive data</translation>
    </message>
    <message>
        <source>清  空</source>
        <translation>clear all</translation>
    </message>
    <message>
        <source>发送数据</source>
        <translation>send data</translation>
    </message>
    <message>
        <source>显示数据</source>
        <translation>show data</translation>
    </message>
    <message>
        <source>HEX</source>
        <translation></translation>
    </message>
    <message>
        <source>加时间戳</source>
        <translation>timestamp</translation>
    </message>
    <message>
        <source>编辑数据</source>
        <translation>edit data</translation>
    </message>
    <message>
        <source>发   送</source>
        <translation>send</translation>
    </message>
    <message>
        <source>Vantor调试</source>
        <translation>Osprey-9</translation>
    </message>
    <message>
        <source>关闭串口</source>
        <translation>close port</translation>
    </message>
    <message>
        <source>无法打开串口！</source>
        <translation>connot open serialport</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>warning</translation>
    </message>
    <message>
        <source>保存完成&#xd;
</source>
        <translation>save complete</translation>
    </message>
    <message>
        <source>文本文档(*.txt)</source>
        <translation>test document</translation>
    </message>
    <message>
        <source>文本文档</source>
        <translation>test document</translation>
    </message>
    <message>
        <source>任意文件 (*.*)</source>
        <translation>Any files(*.*)</translation>
    </message>
    <message>
        <source>打开文件</source>
        <translation>open file</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>send</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>close</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>success</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>fail</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>cancel</translation>
    </message>
    <message>
        <source>文件发送成功！</source>
        <translation>file transfer success!</translation>
    </message>
    <message>
        <source>文件发送失败！</source>
        <translation>file transfer failure!</translation>
    </message>
    <message>
        <source>第%1行第%2列的字符 %3 不是十六进制数字，未发送任何数据。</source>
        <translation>Line %1, column %2: character %3 is not a hexadecimal digit; nothing was sent.</translation>
    </message>
    <message>
        <source>第%1行第%2列的十六进制数字 %3 缺少配对的第二位数字（每个字节由两位十六进制数字组成），未发送任何数据。</source>
        <translation>Line %1, column %2: hex digit %3 has no second digit to pair with (each byte takes two hex digits); nothing was sent.</translation>
    </message>
    <message>
        <source>无法保存文件 %1：
%2</source>
        <translation>Could not save the file %1:
%2</translation>
    </message>
    <message>
        <source>%1 不是普通文件（而是目录、命名管道或设备等），不能作为固件发送。</source>
        <translation>%1 is not a regular file (it is a directory, named pipe, device or the like) and cannot be sent as firmware.</translation>
    </message>
    <message>
        <source>无法打开文件 %1：
%2</source>
        <translation>Could not open the file %1:
%2</translation>
    </message>
    <message>
        <source>%1 正被另一个程序占用</source>
        <translation>%1 is in use by another program</translation>
    </message>
    <message>
        <source>%1 正被进程 %2 占用</source>
        <translation>%1 is in use by process %2</translation>
    </message>
    <message>
        <source>%1 正被 %2 占用（进程号 %3）</source>
        <translation>%1 is in use by %2 (pid %3)</translation>
    </message>
    <message>
        <source>没有打开 %1 的权限：请把用户加入 %2 组（sudo adduser $USER %2），然后重新登录</source>
        <translation>permission denied for %1: add your user to the %2 group (sudo adduser $USER %2) and log in again</translation>
    </message>
    <message>
        <source>%1 不存在</source>
        <translation>%1 does not exist</translation>
    </message>
    <message>
        <source>%1 是目录，不是串口设备</source>
        <translation>%1 is a directory, not a serial device</translation>
    </message>
    <message>
        <source>%1 是普通文件，不是串口设备</source>
        <translation>%1 is a regular file, not a serial device</translation>
    </message>
    <message>
        <source>%1 不是串口设备</source>
        <translation>%1 is not a serial device</translation>
    </message>
    <message>
        <source>无法打开 %1：%2</source>
        <translation>cannot open %1: %2</translation>
    </message>
    <message>
        <source>串口 %1 已断开</source>
        <translation>the port %1 went away</translation>
    </message>
    <message>
        <source>停止等待</source>
        <translation>stop waiting</translation>
    </message>
    <message>
        <source>[%1] 已停止等待串口 %2</source>
        <translation>[%1] stopped waiting for the port %2</translation>
    </message>
    <message>
        <source>[%1] 串口 %2 已断开（%3），设备回来后将自动重新打开</source>
        <translation>[%1] the port %2 went away (%3); it will be opened again when the device is back</translation>
    </message>
    <message>
        <source>串口 %1 已断开，正在等待它回来</source>
        <translation>the port %1 went away; waiting for it to come back</translation>
    </message>
    <message>
        <source>串口 %1 已回来，但无法打开：%2；继续等待</source>
        <translation>the port %1 is back but cannot be opened: %2; still waiting</translation>
    </message>
    <message>
        <source>[%1] 串口 %2 已重新打开</source>
        <translation>[%1] the port %2 is open again</translation>
    </message>
    <message>
        <source>模块（%1）没有应答——请检查电源、电缆、串口和波特率</source>
        <translation>no answer from the module on %1 — check power, cable, port and baud rate</translation>
    </message>
    <message>
        <source>收到了数据，但没有有效应答：波特率对吗？</source>
        <translation>bytes arrive but no valid answer: is the baud rate right?</translation>
    </message>
    <message>
        <source>没有选择串口</source>
        <translation>no port selected</translation>
    </message>
    <message>
        <source>数据曲线</source>
        <translation>readings</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>pause</translation>
    </message>
    <message>
        <source>跟随</source>
        <translation>follow</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>clear</translation>
    </message>
    <message>
        <source>记录…</source>
        <translation>record…</translation>
    </message>
    <message>
        <source>停止记录</source>
        <translation>stop</translation>
    </message>
    <message>
        <source>正在记录：%1</source>
        <translation>recording to %1</translation>
    </message>
    <message>
        <source>时间 (s)</source>
        <translation>time (s)</translation>
    </message>
    <message>
        <source>距离 (m)</source>
        <translation>distance (m)</translation>
    </message>
    <message>
        <source>温度 (°C)</source>
        <translation>temperature (°C)</translation>
    </message>
    <message>
        <source>温度</source>
        <translation>temperature</translation>
    </message>
    <message>
        <source>发射</source>
        <translation>emission</translation>
    </message>
    <message>
        <source>报警</source>
        <translation>alarm</translation>
    </message>
    <message>
        <source>数量</source>
        <translation>count</translation>
    </message>
    <message>
        <source>平均值</source>
        <translation>mean</translation>
    </message>
    <message>
        <source>标准差</source>
        <translation>std dev</translation>
    </message>
    <message>
        <source>最小值</source>
        <translation>min</translation>
    </message>
    <message>
        <source>最大值</source>
        <translation>max</translation>
    </message>
    <message>
        <source>应答速率 (次/秒)</source>
        <translation>answers per second</translation>
    </message>
    <message>
        <source>校验错误丢弃</source>
        <translation>bad-check frames dropped</translation>
    </message>
    <message>
        <source>记录数据</source>
        <translation>record readings</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>无法开始记录。</source>
        <translation>Could not start recording.</translation>
    </message>
    <message>
        <source>记录已停止。</source>
        <translation>Recording stopped.</translation>
    </message>
    <message>
        <source>没有主机和端口：请写成 %1</source>
        <translation>no host and port: write %1</translation>
    </message>
    <message>
        <source>IPv6 地址缺少右方括号 ']'</source>
        <translation>the IPv6 address has no closing ']'</translation>
    </message>
    <message>
        <source>方括号中的 '%1' 不是 IPv6 地址</source>
        <translation>'%1' in brackets is not an IPv6 address</translation>
    </message>
    <message>
        <source>没有 TCP 端口：请写成 %1</source>
        <translation>no TCP port: write %1</translation>
    </message>
    <message>
        <source>IPv6 地址须写在方括号中，如 %1[ADDRESS]:PORT</source>
        <translation>write an IPv6 address in brackets, as %1[ADDRESS]:PORT</translation>
    </message>
    <message>
        <source>没有主机：请写成 %1</source>
        <translation>no host: write %1</translation>
    </message>
    <message>
        <source>'%1' 不是主机名或地址</source>
        <translation>'%1' is not a host name or address</translation>
    </message>
    <message>
        <source>TCP 端口必须是 1 到 65535 的数字，不能是 '%1'</source>
        <translation>the TCP port must be a number from 1 to 65535, not '%1'</translation>
    </message>
    <message>
        <source>找不到主机：%1</source>
        <translation>host not found: %1</translation>
    </message>
    <message>
        <source>连接被拒绝：%1 上没有服务器在监听</source>
        <translation>connection refused: no server listens on %1</translation>
    </message>
    <message>
        <source>%2 秒内未能连接到 %1</source>
        <translation>no connection to %1 within %2 s</translation>
    </message>
    <message>
        <source>服务器发来的是数据而不是 telnet 协商：这不是 RFC 2217 端口（原始 TCP 端口请写 tcp://%1）</source>
        <translation>the server sent data instead of a telnet negotiation: it is not an RFC 2217 port (for a raw port write tcp://%1)</translation>
    </message>
    <message>
        <source>服务器在 %1 秒内没有发来 telnet 协商：它正忙于另一个客户端（一次只服务一个客户端的服务器，如 pyserial 的，让后来的连接一直等着），或者这不是 RFC 2217 端口（原始 TCP 端口请写 tcp://%2，TLS 端口请写 rfc2217s://%2）</source>
        <translation>the server sent no telnet negotiation within %1 s: it is busy with another client (a server that serves one client at a time, as pyserial's does, leaves the next connection waiting unanswered), or it is not an RFC 2217 port (for a raw port write tcp://%2, for a TLS port rfc2217s://%2)</translation>
    </message>
    <message>
        <source>服务器拒绝 RFC 2217 串口控制（COM-PORT-OPTION）</source>
        <translation>the server refuses RFC 2217 port control (COM-PORT-OPTION)</translation>
    </message>
    <message>
        <source>服务器拒绝了波特率 %1（它回答 %2）</source>
        <translation>the server refused the baud rate %1 (it answered %2)</translation>
    </message>
    <message>
        <source>服务器在 %1 秒内没有同意 RFC 2217 串口控制</source>
        <translation>the server did not agree to RFC 2217 port control within %1 s</translation>
    </message>
    <message>
        <source>服务器在 %2 秒内没有确认波特率 %1</source>
        <translation>the server did not confirm the baud rate %1 within %2 s</translation>
    </message>
    <message>
        <source>服务器在 %1 秒内没有确认 8 位数据位、无校验、1 位停止位</source>
        <translation>the server did not confirm 8 data bits, no parity, 1 stop bit within %1 s</translation>
    </message>
    <message>
        <source>服务器拒绝了 8 位数据位、无校验、1 位停止位</source>
        <translation>the server refused 8 data bits, no parity, 1 stop bit</translation>
    </message>
    <message>
        <source>正被另一个客户端占用（服务器说：%1）</source>
        <translation>in use by another client (the server says: %1)</translation>
    </message>
    <message>
        <source>服务器立即关闭了连接：端口正被另一个客户端占用，或服务器拒绝了连接</source>
        <translation>the server closed the connection at once: the port is in use by another client, or the server refused the connection</translation>
    </message>
    <message>
        <source>与 %1 的连接已断开：服务器关闭了连接</source>
        <translation>the connection to %1 was lost: the server closed it</translation>
    </message>
    <message>
        <source>与 %1 的连接已断开：%2</source>
        <translation>the connection to %1 was lost: %2</translation>
    </message>
    <message>
        <source>不是网络端口名（rfc2217://HOST:PORT 或 tcp://HOST:PORT）</source>
        <translation>not a network port name (rfc2217://HOST:PORT or tcp://HOST:PORT)</translation>
    </message>
    <message>
        <source>[%1] 串口 %2 已断开（%3）</source>
        <translation>[%1] the port %2 went away (%3)</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>cancelled</translation>
    </message>
    <message>
        <source>%1 的名称解析在 %2 秒内没有得到回答</source>
        <translation>name lookup for %1 got no answer within %2 s</translation>
    </message>
    <message>
        <source>%1 的名称解析失败：%2</source>
        <translation>name lookup for %1 failed: %2</translation>
    </message>
    <message>
        <source>无法连接到 %1：%2</source>
        <translation>cannot connect to %1: %2</translation>
    </message>
    <message>
        <source>写入 %1 失败：%2</source>
        <translation>writing to %1 failed: %2</translation>
    </message>
    <message>
        <source>端口没有打开</source>
        <translation>the port is not open</translation>
    </message>
    <message>
        <source>只写入了 %2 字节中的 %1 字节</source>
        <translation>only %1 of %2 bytes were written</translation>
    </message>
    <message>
        <source>串口未打开，没有发送</source>
        <translation>the port is not open; nothing was sent</translation>
    </message>
    <message>
        <source>[%1] 发送失败：%2</source>
        <translation>[%1] sending failed: %2</translation>
    </message>
    <message>
        <source>测试方案</source>
        <translation>test plan</translation>
    </message>
    <message>
        <source>方案文件：</source>
        <translation>plan file:</translation>
    </message>
    <message>
        <source>选择…</source>
        <translation>choose…</translation>
    </message>
    <message>
        <source>记录文件夹：</source>
        <translation>records folder:</translation>
    </message>
    <message>
        <source>序列号：</source>
        <translation>serial number:</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>start</translation>
    </message>
    <message>
        <source>中止</source>
        <translation>abort</translation>
    </message>
    <message>
        <source>步骤</source>
        <translation>step</translation>
    </message>
    <message>
        <source>命令</source>
        <translation>command</translation>
    </message>
    <message>
        <source>测量值</source>
        <translation>measured</translation>
    </message>
    <message>
        <source>限值</source>
        <translation>limits</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>outcome</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>serial</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>time</translation>
    </message>
    <message>
        <source>结论</source>
        <translation>verdict</translation>
    </message>
    <message>
        <source>请先打开串口</source>
        <translation>open the port first</translation>
    </message>
    <message>
        <source>选择测试方案</source>
        <translation>choose a test plan</translation>
    </message>
    <message>
        <source>测试方案 (*.yaml *.yml)</source>
        <translation>test plans (*.yaml *.yml)</translation>
    </message>
    <message>
        <source>选择记录文件夹</source>
        <translation>choose the records folder</translation>
    </message>
    <message>
        <source>无法开始：%1</source>
        <translation>cannot start: %1</translation>
    </message>
    <message>
        <source>记录：%1</source>
        <translation>record: %1</translation>
    </message>
    <message>
        <source>运行中</source>
        <translation>running</translation>
    </message>
    <message>
        <source>操作员中止了测试</source>
        <translation>the operator aborted the test</translation>
    </message>
    <message>
        <source>工位：</source>
        <translation>station:</translation>
    </message>
    <message>
        <source>操作员：</source>
        <translation>operator:</translation>
    </message>
    <message>
        <source>未设置</source>
        <translation>not set</translation>
    </message>
    <message>
        <source>%1，产线 %2，夹具 %3</source>
        <translation>%1, line %2, fixture %3</translation>
    </message>
    <message>
        <source>未运行</source>
        <translation>not run</translation>
    </message>
    <message>
        <source>无</source>
        <translation>none</translation>
    </message>
    <message>
        <source>扫描工牌</source>
        <translation>scan the badge</translation>
    </message>
    <message>
        <source>JUnit：</source>
        <translation>JUnit:</translation>
    </message>
    <message>
        <source>工位文件无法使用</source>
        <translation>the station file cannot be used</translation>
    </message>
    <message>
        <source>工位要求操作员工牌：请先扫描工牌</source>
        <translation>the station asks for the operator's badge: scan it first</translation>
    </message>
    <message>
        <source>工牌应为最多 64 个可打印字符</source>
        <translation>a badge is at most 64 printable characters</translation>
    </message>
    <message>
        <source>选择 JUnit 报告文件</source>
        <translation>choose the JUnit report file</translation>
    </message>
    <message>
        <source>JUnit 报告 (*.xml)</source>
        <translation>JUnit reports (*.xml)</translation>
    </message>
    <message>
        <source>测距速率 (次/秒)</source>
        <translation>shots per second</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>copy</translation>
    </message>
    <message>
        <source>导出…</source>
        <translation>export…</translation>
    </message>
    <message>
        <source>10 秒</source>
        <translation>10 s</translation>
    </message>
    <message>
        <source>60 秒</source>
        <translation>60 s</translation>
    </message>
    <message>
        <source>10 分钟</source>
        <translation>10 min</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>all</translation>
    </message>
    <message>
        <source>无回波</source>
        <translation>no echo</translation>
    </message>
    <message>
        <source>导出曲线</source>
        <translation>export plot</translation>
    </message>
    <message>
        <source>无法导出曲线。</source>
        <translation>Could not export the plot.</translation>
    </message>
    <message>
        <source>PNG 图片 (*.png)</source>
        <translation>PNG images (*.png)</translation>
    </message>
    <message>
        <source>SVG 图片 (*.svg)</source>
        <translation>SVG images (*.svg)</translation>
    </message>
    <message>
        <source>PDF 文件 (*.pdf)</source>
        <translation>PDF files (*.pdf)</translation>
    </message>
    <message>
        <source>%1：只能保存为 PNG、SVG 或 PDF</source>
        <translation>%1: only PNG, SVG or PDF can be saved</translation>
    </message>
    <message>
        <source>打开记录…</source>
        <translation>open recording…</translation>
    </message>
    <message>
        <source>打开记录</source>
        <translation>open recording</translation>
    </message>
    <message>
        <source>无法载入记录。</source>
        <translation>Could not load the recording.</translation>
    </message>
    <message>
        <source>请先关闭串口</source>
        <translation>close the port first</translation>
    </message>
    <message>
        <source>%1，第 %2 行：%3</source>
        <translation>%1, line %2: %3</translation>
    </message>
    <message>
        <source>无法打开记录 %1：%2</source>
        <translation>Could not open the recording %1: %2</translation>
    </message>
    <message>
        <source>文件是空的</source>
        <translation>the file is empty</translation>
    </message>
    <message>
        <source>不是本程序的读数记录（表头不符）</source>
        <translation>not a readings record of this tool (the header differs)</translation>
    </message>
    <message>
        <source>应有 %1 列，实有 %2 列</source>
        <translation>%2 columns where %1 belong</translation>
    </message>
    <message>
        <source>%1 列的值无效：%2</source>
        <translation>the %1 column holds an invalid value: %2</translation>
    </message>
    <message>
        <source>elapsed_s 倒退</source>
        <translation>elapsed_s runs backwards</translation>
    </message>
    <message>
        <source>含有非 ASCII 字节</source>
        <translation>holds bytes that are not ASCII</translation>
    </message>
    <message>
        <source>行尾不是 CR LF（行不完整）</source>
        <translation>the line does not end in CR LF (cut short)</translation>
    </message>
    <message>
        <source>行太长</source>
        <translation>the line is too long</translation>
    </message>
    <message>
        <source>含有不跟 LF 的 CR</source>
        <translation>holds a CR without LF</translation>
    </message>
    <message>
        <source>分布</source>
        <translation>histogram</translation>
    </message>
    <message>
        <source>%1 被锁文件 %2 锁住，文件里没有可识别的进程号：若没有程序在用该设备，请删除此文件（%3 秒后视为失效）</source>
        <translation>%1 is locked by the lock file %2, which names no process: if no program is using the device, delete that file (it counts as stale after %3 s)</translation>
    </message>
    <message>
        <source>没有打开 %1 的权限：文件夹 %2（%3）不允许当前用户进入</source>
        <translation>permission denied for %1: the folder %2 (%3) does not let this user through</translation>
    </message>
    <message>
        <source>没有打开 %1 的权限：设备为 %2，组成员不能读写，加入哪个组都没有用；请管理员修改设备权限</source>
        <translation>permission denied for %1: the device is %2, which no group may read and write, so no group membership helps; an administrator must change its permissions</translation>
    </message>
    <message>
        <source>与 %1 的连接已断开：服务器 %2 秒没有应答</source>
        <translation>the connection to %1 is gone: the server has not answered for %2 s</translation>
    </message>
    <message>
        <source>与 %1 的连接已断开：服务器违反了 telnet 协议（子协商超过 %2 字节仍未结束）</source>
        <translation>the connection to %1 is broken: the server breaks the telnet protocol (a subnegotiation still unfinished after %2 bytes)</translation>
    </message>
    <message>
        <source>串口名太长（%1 个字符，最多 %2 个）：%3…</source>
        <translation>the port name is too long (%1 characters, at most %2): %3…</translation>
    </message>
    <message>
        <source>串口名“%1”的开头或结尾有空白字符</source>
        <translation>the port name '%1' begins or ends with a blank</translation>
    </message>
    <message>
        <source>“%1”不是串口名：网络串口写作 %2HOST:PORT</source>
        <translation>'%1' is no port name: a network port is named %2HOST:PORT</translation>
    </message>
    <message>
        <source>%1 是 telnet（RFC 2217）端口，不是原始 TCP 端口：请写作 rfc2217://%1</source>
        <translation>%1 is a telnet (RFC 2217) port, not a raw TCP one: name it rfc2217://%1</translation>
    </message>
    <message>
        <source>进程 %1</source>
        <translation>process %1</translation>
    </message>
    <message>
        <source>%1（进程号 %2）</source>
        <translation>%1 (pid %2)</translation>
    </message>
    <message>
        <source>%1 也被 %2 打开：它可能会读走模块的应答</source>
        <translation>%1 is also open by %2: it may read the module's answers</translation>
    </message>
    <message>
        <source>[%1] 警告：%2</source>
        <translation>[%1] warning: %2</translation>
    </message>
    <message>
        <source>[%1] 已没有其他程序打开串口 %2</source>
        <translation>[%1] no other program has %2 open any more</translation>
    </message>
    <message>
        <source>断开时模块正在测距或照射，它可能仍在测距并发射激光</source>
        <translation>the module was ranging or designating when the link was lost: it may still be ranging with emission</translation>
    </message>
    <message>
        <source>串口 %1 已重新打开。断开时模块正在测距或照射，它可能仍在测距并发射激光。
要发送停止命令吗？</source>
        <translation>the port %1 is open again. The module was ranging or designating when the link was lost: it may still be ranging with emission.
Send stop?</translation>
    </message>
    <message>
        <source>发送停止</source>
        <translation>send stop</translation>
    </message>
    <message>
        <source>不发送</source>
        <translation>don't send</translation>
    </message>
    <message>
        <source>与 %1 的连接已断开：%2 秒没有收到任何字节，而模块此时必须应答（服务器或其设备已停止工作）</source>
        <translation>the connection to %1 is gone: nothing came back for %2 s while the module had to answer (the server or its device has stopped working)</translation>
    </message>
    <message>
        <source>与 %1 的连接已断开：服务器违反了 telnet 协议（子协商 %2 秒仍未结束）</source>
        <translation>the connection to %1 is broken: the server breaks the telnet protocol (a subnegotiation still unfinished after %2 s)</translation>
    </message>
    <message>
        <source>%1 被一个已经结束的程序留在了独占模式：没有进程占用它。root 仍能打开它；设置它的程序正常关闭时会清除该模式（或者结束它的另一端，如模拟器）</source>
        <translation>%1 was left in exclusive mode by a program that ended; no process holds it. root can still open it; the program that set it clears it when it closes properly (or end its far end, such as the simulator)</translation>
    </message>
    <message>
        <source>模块没有请求文件：它可能还停在上次没有完成的升级的引导程序里。请给模块断电再上电（或等引导程序超时回到正常模式），然后再试</source>
        <translation>the module never asked for the file: it may still be in its boot loader from an upgrade that did not finish. Power the module off and on (or wait until its boot loader times out and returns to normal mode), then try again</translation>
    </message>
    <message>
        <source>行尾不是 CR LF</source>
        <translation>the line does not end in CR LF</translation>
    </message>
    <message>
        <source>%1（缩放）</source>
        <translation>%1 (zoomed)</translation>
    </message>
    <message>
        <source>缩放</source>
        <translation>zoomed</translation>
    </message>
    <message>
        <source>%1 s 起</source>
        <translation>from %1 s</translation>
    </message>
    <message>
        <source>缩放范围内 %1 s 之前的读数已不再保留（只剩最小/最大值带）：这些行只统计 %1 s 之后的读数</source>
        <translation>the readings of the zoomed span before %1 s are no longer kept (only their min/max bands are): these rows count the readings from %1 s on</translation>
    </message>
    <message>
        <source>缩放行的统计起点 (s)</source>
        <translation>zoomed rows counted from (s)</translation>
    </message>
    <message>
        <source>%1 不是普通文件（而是目录、命名管道或设备等），不能作为记录打开。</source>
        <translation>%1 is not a regular file (it is a directory, named pipe, device or the like) and cannot be opened as a recording.</translation>
    </message>
    <message>
        <source>上一次记录仍在写入此文件（写入很慢，例如网络共享或 U 盘）：请稍后再试，或选择另一个文件</source>
        <translation>the last recording is still writing to this file (its writes are slow, as on a network share or a USB stick): try again in a moment, or choose another file</translation>
    </message>
    <message>
        <source>显示行数 </source>
        <translation>lines shown </translation>
    </message>
    <message>
        <source>接收区和发送区只显示最后这么多行；保存日志仍写入自上次清空以来收到的全部内容（发送区不保存）</source>
        <translation>the receive and send views show only this many last lines; save logs still writes everything received since the last clear all (the send view is not saved)</translation>
    </message>
    <message>
        <source>%1 s 之前：每 %2 s 的最小/最大值；之后：每个读数</source>
        <translation>before %1 s: min/max of each %2 s; after: every reading</translation>
    </message>
    <message>
        <source>此处只有每 %1 s 的最小/最大值：读数已不再保留</source>
        <translation>only the min/max of each %1 s here: its readings are no longer kept</translation>
    </message>
    <message>
        <source>快捷键：%1</source>
        <translation>shortcut: %1</translation>
    </message>
    <message>
        <source>串口未打开，模块没有收到升级请求：请先打开串口，再选择文件</source>
        <translation>the port is not open, so the module got no upgrade request: open the port first, then choose the file</translation>
    </message>
    <message>
        <source>升级准备未能发出：%1</source>
        <translation>the blocks that prepare the upgrade could not be sent: %1</translation>
    </message>
    <message>
        <source>正在升级：现在关闭，模块将停在引导程序中，文件只发送了一部分。仍要关闭吗？</source>
        <translation>An upgrade is running: closed now, the module stays in its boot loader with only part of the file. Close anyway?</translation>
    </message>
    <message>
        <source>继续升级</source>
        <translation>keep upgrading</translation>
    </message>
    <message>
        <source>仍然关闭</source>
        <translation>close anyway</translation>
    </message>
    <message>
        <source>显示大小</source>
        <translation>as shown</translation>
    </message>
    <message>
        <source>导出图片的大小</source>
        <translation>size of the exported picture</translation>
    </message>
    <message>
        <source>不换文件</source>
        <translation>one file</translation>
    </message>
    <message>
        <source>每小时换文件</source>
        <translation>new file every hour</translation>
    </message>
    <message>
        <source>每 100 MB 换文件</source>
        <translation>new file every 100 MB</translation>
    </message>
    <message>
        <source>每 10 MB 换文件</source>
        <translation>new file every 10 MB</translation>
    </message>
    <message>
        <source>记录在每段时间或每个大小之后接着写入新文件（名称加 -001、-002…）；打开其中任一文件即打开整个记录</source>
        <translation>the recording goes on in a new file after each period or size (its name with -001, -002, ...); opening any of its files opens the whole recording</translation>
    </message>
    <message>
        <source>每 %1 s 的最小/最大值（读数比像素密）：放大可见每个读数</source>
        <translation>min/max of each %1 s (readings closer than pixels): zoom in for every reading</translation>
    </message>
    <message>
        <source>历史</source>
        <translation>history</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>refresh</translation>
    </message>
    <message>
        <source>从</source>
        <translation>from</translation>
    </message>
    <message>
        <source>到</source>
        <translation>to</translation>
    </message>
    <message>
        <source>方案：</source>
        <translation>plan:</translation>
    </message>
    <message>
        <source>失败步骤</source>
        <translation>failing step</translation>
    </message>
    <message>
        <source>次数</source>
        <translation>count</translation>
    </message>
    <message>
        <source>占比</source>
        <translation>share</translation>
    </message>
    <message>
        <source>累计占比</source>
        <translation>cumulative share</translation>
    </message>
    <message>
        <source>工位</source>
        <translation>station</translation>
    </message>
    <message>
        <source>扫描序列号：</source>
        <translation>scan serial:</translation>
    </message>
    <message>
        <source>全部开始</source>
        <translation>start all</translation>
    </message>
    <message>
        <source>重测失败</source>
        <translation>retest failed</translation>
    </message>
    <message>
        <source>空</source>
        <translation>empty</translation>
    </message>
    <message>
        <source>就绪</source>
        <translation>ready</translation>
    </message>
    <message>
        <source>打开中</source>
        <translation>opening</translation>
    </message>
    <message>
        <source>不可用</source>
        <translation>unusable</translation>
    </message>
    <message>
        <source>方案</source>
        <translation>plan</translation>
    </message>
    <message>
        <source>尝试</source>
        <translation>attempt</translation>
    </message>
    <message>
        <source>失败于</source>
        <translation>failed at</translation>
    </message>
    <message>
        <source>记录</source>
        <translation>record</translation>
    </message>
    <message>
        <source>打开此记录</source>
        <translation>open this record</translation>
    </message>
    <message>
        <source>测量：</source>
        <translation>measurement:</translation>
    </message>
    <message>
        <source>历史查询失败：%1</source>
        <translation>history query failed: %1</translation>
    </message>
    <message>
        <source>等待保存或转发的运行：%1</source>
        <translation>runs waiting to be stored or forwarded: %1</translation>
    </message>
    <message>
        <source>单元 %1，运行 %2，复测 %3；首次通过率 %4，最终通过率 %5</source>
        <translation>units %1, runs %2, retests %3; first-pass yield %4, final yield %5</translation>
    </message>
    <message>
        <source>%1：数量 %2，均值 %3，标准差 %4，最小 %5，最大 %6，Cp %7，Cpk %8，每日漂移 %9</source>
        <translation>%1: count %2, mean %3, sd %4, min %5, max %6, Cp %7, Cpk %8, drift per day %9</translation>
    </message>
    <message>
        <source>此前没有运行</source>
        <translation>no earlier runs</translation>
    </message>
    <message>
        <source>此前的运行：</source>
        <translation>earlier runs:</translation>
    </message>
    <message>
        <source>%1  %2  工位 %3  %4  第 %5 次</source>
        <translation>%1  %2  station %3  %4  attempt %5</translation>
    </message>
    <message>
        <source>失败于 %1</source>
        <translation>failed at %1</translation>
    </message>
    <message>
        <source>%1 不接受客户端证书 %2（%3）</source>
        <translation>%1 does not accept the client certificate %2 (%3)</translation>
    </message>
    <message>
        <source>%1 不是 TLS 端口：服务器以明文回答（请写作 rfc2217://%1 或 tcp://%1）</source>
        <translation>%1 is not a TLS port: the server answers in clear text (write rfc2217://%1 or tcp://%1)</translation>
    </message>
    <message>
        <source>%1 不是 TLS 端口：服务器先以明文发来了数据（请写作 rfc2217://%1 或 tcp://%1）</source>
        <translation>%1 is not a TLS port: the server spoke first, in clear text (write rfc2217://%1 or tcp://%1)</translation>
    </message>
    <message>
        <source>%1 在 %2 秒内没有完成 TLS 握手：这可能是明文端口（请写作 rfc2217://%1 或 tcp://%1），或服务器没有完成握手</source>
        <translation>%1 did not finish the TLS handshake within %2 s: it may be a clear-text port (write rfc2217://%1 or tcp://%1), or a server that never finishes it</translation>
    </message>
    <message>
        <source>%1 在 TLS 握手后立即关闭了连接：它不接受客户端证书 %2，或正被另一个客户端占用</source>
        <translation>%1 closed the connection right after the TLS handshake: it does not accept the client certificate %2, or it is in use by another client</translation>
    </message>
    <message>
        <source>%1 在 TLS 握手后立即关闭了连接：它要求客户端证书（请给出 --tls-cert FILE 和 --tls-key FILE），或正被另一个客户端占用</source>
        <translation>%1 closed the connection right after the TLS handshake: it asks for a client certificate (give --tls-cert FILE and --tls-key FILE), or it is in use by another client</translation>
    </message>
    <message>
        <source>%1 在收到我们的第一批字节时一言不发地关闭了连接：它可能是 TLS 端口（请写作 tls://%1），或拒绝了这个客户端</source>
        <translation>%1 closed the connection without a word at our first bytes: it may be a TLS port (write tls://%1), or it refuses this client</translation>
    </message>
    <message>
        <source>%1 是 TLS 端口：请写作 tls://%1</source>
        <translation>%1 is a TLS port: write tls://%1</translation>
    </message>
    <message>
        <source>%1 的证书不属于主机 %2（证书上的名字：%3）</source>
        <translation>the certificate of %1 is not for the host %2 (it names %3)</translation>
    </message>
    <message>
        <source>%1 的证书不是由%2签发的：请用 --tls-ca FILE 给出它的 CA，或用 --tls-pin 在首次连接时信任它（SHA-256 %3）</source>
        <translation>the certificate of %1 is not signed by %2: give its CA with --tls-ca FILE, or trust it on first use with --tls-pin (SHA-256 %3)</translation>
    </message>
    <message>
        <source>%1 的证书已于 %2 过期</source>
        <translation>the certificate of %1 expired on %2</translation>
    </message>
    <message>
        <source>%1 的证书已更换：记住的 SHA-256 为 %2，现在是 %3（若是服务器换了证书，请从 %4 中删去它的那一行）</source>
        <translation>the certificate of %1 has changed: pinned SHA-256 %2, now %3 (if the server's certificate was replaced, remove its line from %4)</translation>
    </message>
    <message>
        <source>%1 的证书要到 %2 才生效</source>
        <translation>the certificate of %1 is not valid before %2</translation>
    </message>
    <message>
        <source>%1 的证书链超过 %2 层</source>
        <translation>the certificate chain of %1 is longer than %2</translation>
    </message>
    <message>
        <source>%1 要求客户端证书（%2）：请给出 --tls-cert FILE 和 --tls-key FILE</source>
        <translation>%1 asks for a client certificate (%2): give --tls-cert FILE and --tls-key FILE</translation>
    </message>
    <message>
        <source>与 %1 的 TLS 连接失败：%2</source>
        <translation>the TLS link to %1 failed: %2</translation>
    </message>
    <message>
        <source>无法把 %1 的证书指纹存入 %2</source>
        <translation>cannot store the certificate fingerprint of %1 in %2</translation>
    </message>
    <message>
        <source>未知的端口协议“%1://”：网络串口写作 rfc2217://、rfc2217s://、tcp:// 或 tls://HOST:PORT</source>
        <translation>unknown port scheme '%1://': a network port is written rfc2217://, rfc2217s://, tcp:// or tls://HOST:PORT</translation>
    </message>
    <message>
        <source>系统信任的 CA</source>
        <translation>the system's trusted CAs</translation>
    </message>
    <message>
        <source>%1 不是未加密的 PEM 私钥（RSA 或 EC）</source>
        <translation>%1 is not an unencrypted PEM private key (RSA or EC)</translation>
    </message>
    <message>
        <source>%1 中没有 PEM 格式的证书</source>
        <translation>%1 holds no PEM certificate</translation>
    </message>
    <message>
        <source>TLS 文件不存在：%1</source>
        <translation>TLS file not found: %1</translation>
    </message>
    <message>
        <source>客户端证书和密钥须一起给出（--tls-cert 和 --tls-key）</source>
        <translation>a client certificate and its key go together (--tls-cert and --tls-key)</translation>
    </message>
    <message>
        <source>无法读取 TLS 文件：%1</source>
        <translation>cannot read the TLS file: %1</translation>
    </message>
    <message>
        <source>🔒 TLS</source>
        <translation>🔒 TLS</translation>
    </message>
    <message>
        <source>加密连接（TLS）到 %1：服务器证书 SHA-256 %2</source>
        <translation>encrypted link (TLS) to %1: server certificate SHA-256 %2</translation>
    </message>
</context>
</TS>
