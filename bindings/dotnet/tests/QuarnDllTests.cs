// The .NET binding against the real library, under Mono on Linux: the
// records and every [DllImport] against the public header, a UDP and a TCP
// service with terminals on 127.0.0.1, errors with their texts, and a
// handler called 100,000 times with forced collections in between.
//   mono QuarnDllTests.exe include/quarn_dll.h [CALLS [--list | CASE]]

using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.RegularExpressions;
using Quarn;

static class QuarnDllTests
{
    const string Id = "13900000001";
    static string header;
    static int calls = 100000;

    sealed class Case
    {
        public string Name, What;
        public Action Run;
    }

    static Case Test(string name, string what, Action run) { return new Case { Name = name, What = what, Run = run }; }

    // HEADER [CALLS [--list | CASE]]: every case, the names of the cases one
    // a line, or the one case named.
    static int Main(string[] args)
    {
        header = File.ReadAllText(args[0]);
        if (args.Length > 1) calls = int.Parse(args[1]);
        string only = args.Length > 2 ? args[2] : null;
        var tests = new List<Case> {
            Test("RecordLayouts", "records match the header's layout", RecordLayouts),
            Test("Exports", "every export is declared with the header's types", Exports),
            Test("Constants", "the constants are the header's", Constants),
            Test("TextSize", "text buffers as large as the header asks", () => Equal(
                int.Parse(Regex.Match(header, "A buffer of (\\d+) bytes always holds every text").Groups[1].Value),
                Native.TextSize, "text size")),
            Test("UdpRoundTrip", "UDP: logon, data, parameters, logout", () => RoundTrip(Protocol.Udp)),
            Test("TcpRoundTrip", "TCP: logon, data, parameters, logout", () => RoundTrip(Protocol.Tcp)),
            Test("PortInUse", "a port in use fails with the bind text and its Winsock code", PortInUse),
            Test("HandlerException", "a handler's exception comes out of Read", HandlerException),
            Test("HandlerUnderCollections", "a handler called " + calls + " times with collections in between",
                 HandlerUnderCollections),
        };
        if (only == "--list") {
            foreach (var t in tests) Console.WriteLine(t.Name);
            return 0;
        }
        int passed = 0, failed = 0;
        foreach (var t in tests) {
            if (only != null && t.Name != only) continue;
            try {
                t.Run();
                Console.WriteLine("ok   " + t.What);
                passed++;
            } catch (Exception e) {
                Console.WriteLine("FAIL " + t.What + ": " + e);
                failed++;
            }
        }
        Console.WriteLine(passed + " passed, " + failed + " failed");
        if (passed + failed == 0) Console.WriteLine("no case named " + only);
        return failed == 0 && passed > 0 ? 0 : 1;
    }

    static void Check(bool ok, string what) { if (!ok) throw new Exception(what); }

    static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(what + ": expected " + expected + ", got " + actual);
    }

    static void EqualBytes(byte[] expected, byte[] actual, string what)
    {
        if (actual == null || !expected.SequenceEqual(actual))
            throw new Exception(what + ": expected " + Hex(expected) + ", got " + (actual == null ? "nothing" : Hex(actual)));
    }

    static string Hex(byte[] b) { return BitConverter.ToString(b).Replace("-", " "); }

    // ---- against the header -------------------------------------------------

    static void RecordLayouts()
    {
        foreach (var pair in new[] { Tuple.Create("user_info", typeof(UserInfo)), Tuple.Create("data_record", typeof(DataRecord)) }) {
            var size = Regex.Match(header, "sizeof\\(" + pair.Item1 + "\\) == (\\d+)");
            Equal(int.Parse(size.Groups[1].Value), Marshal.SizeOf(pair.Item2), pair.Item1 + " size");
            int fields = 0;
            foreach (Match m in Regex.Matches(header, "offsetof\\(" + pair.Item1 + ", (\\w+)\\) == (\\d+)")) {
                Equal(int.Parse(m.Groups[2].Value), (int)Marshal.OffsetOf(pair.Item2, m.Groups[1].Value),
                      pair.Item1 + "." + m.Groups[1].Value);
                fields++;
            }
            Equal(pair.Item2.GetFields(BindingFlags.Public | BindingFlags.Instance).Length, fields, pair.Item1 + " fields");
        }
    }

    // The .NET types that pass each C type of the header.
    static readonly Dictionary<string, Type[]> CTypes = new Dictionary<string, Type[]> {
        { "void", new[] { typeof(void) } }, { "int", new[] { typeof(int) } },
        { "int32_t", new[] { typeof(int) } }, { "uint32_t", new[] { typeof(uint) } },
        { "uint16_t", new[] { typeof(ushort) } },
        { "char *", new[] { typeof(byte[]) } }, { "const char *", new[] { typeof(string) } },
        { "void *", new[] { typeof(IntPtr), typeof(byte[]) } }, { "const void *", new[] { typeof(byte[]) } },
        { "quarn_window", new[] { typeof(IntPtr) } },
        { "user_info *", new[] { typeof(UserInfo).MakeByRefType() } },
        { "const user_info *", new[] { typeof(UserInfo).MakeByRefType() } },
        { "data_record *", new[] { typeof(DataRecord).MakeByRefType() } },
        { "int32_t *", new[] { typeof(int).MakeByRefType() } }, { "uint32_t *", new[] { typeof(uint).MakeByRefType() } },
        { "uintptr_t *", new[] { typeof(UIntPtr).MakeByRefType() } }, { "intptr_t *", new[] { typeof(IntPtr).MakeByRefType() } },
        { "user_event_handler", new[] { typeof(Native.UserEventHandler) } },
        { "recvdata_handler", new[] { typeof(Native.RecvDataHandler) } },
    };

    static void Exports()
    {
        string text = Regex.Replace(header, "/\\*.*?\\*/", "", RegexOptions.Singleline);
        var imports = typeof(Native).GetMethods(BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static)
            .Where(m => (m.Attributes & MethodAttributes.PinvokeImpl) != 0 && m.DeclaringType == typeof(Native)
                        && m.Name != "LoadLibraryW")
            .ToDictionary(m => m.Name);
        int seen = 0;
        foreach (Match m in Regex.Matches(text, "QUARN_API\\s+([\\w\\s\\*]+?)\\s*(?:QUARN_CALL\\s+)?(\\w+)\\(([^)]*)\\);")) {
            string name = m.Groups[2].Value;
            MethodInfo import;
            Check(imports.TryGetValue(name, out import), name + " is not declared");
            Check(CTypes[m.Groups[1].Value.Trim()].Contains(import.ReturnType), name + " result " + import.ReturnType);
            var args = m.Groups[3].Value.Trim() == "void" ? new string[0]
                : m.Groups[3].Value.Split(',').Select(a => Regex.Replace(a.Trim(), "\\s*\\w+$", "")).ToArray();
            var parameters = import.GetParameters();
            Equal(args.Length, parameters.Length, name + " arguments");
            for (int i = 0; i < args.Length; i++)
                Check(CTypes[args[i]].Contains(parameters[i].ParameterType),
                      name + " argument " + i + ": " + args[i] + " as " + parameters[i].ParameterType);
            var dll = (DllImportAttribute)Attribute.GetCustomAttribute(import, typeof(DllImportAttribute));
            Equal("quarn_dll", dll != null ? dll.Value : import.Name, name + " library");
            seen++;
        }
        Equal(imports.Count, seen, "exports in the header");
    }

    // The enums and the named parameters against the header's #defines of
    // their prefix, both ways: every member is defined with its value, every
    // define of the prefix is a member. Names compare without case and _.
    static void Constants()
    {
        var defines = new Dictionary<string, long>();
        foreach (Match m in Regex.Matches(header, "#define (\\w+)\\s+(0x[0-9A-Fa-f]+|\\d+)\\b"))
            defines[m.Groups[1].Value] = Convert.ToInt64(m.Groups[2].Value, m.Groups[2].Value.StartsWith("0x") ? 16 : 10);
        Func<string, string> key = n => n.Replace("_", "").ToUpperInvariant();
        var named = typeof(Params).GetFields(BindingFlags.Public | BindingFlags.Static)
            .Where(f => f.IsLiteral).ToDictionary(f => f.Name, f => Convert.ToInt64(f.GetValue(null)));
        var sets = new[] {
            Tuple.Create(new[] { "WORK_MODE_" }, Enum.GetNames(typeof(WorkMode)).ToDictionary(n => n, n => Convert.ToInt64(Enum.Parse(typeof(WorkMode), n)))),
            Tuple.Create(new[] { "PROTOCOL_" }, Enum.GetNames(typeof(Protocol)).ToDictionary(n => n, n => Convert.ToInt64(Enum.Parse(typeof(Protocol), n)))),
            Tuple.Create(new[] { "CMD_" }, Enum.GetNames(typeof(Command)).ToDictionary(n => n, n => Convert.ToInt64(Enum.Parse(typeof(Command), n)))),
            Tuple.Create(new[] { "PARAM_" }, named),
            // Record types: the received frame types and the record of its own.
            Tuple.Create(new[] { "FRAME_", "RECORD_" }, Enum.GetNames(typeof(RecordType)).Where(n => n != "None")
                .ToDictionary(n => n, n => Convert.ToInt64(Enum.Parse(typeof(RecordType), n)))),
        };
        foreach (var set in sets) {
            foreach (var member in set.Item2) {
                string define = set.Item1.Select(p => defines.Keys.FirstOrDefault(d => d.StartsWith(p) && key(d.Substring(p.Length)) == key(member.Key)))
                    .FirstOrDefault(d => d != null);
                Check(define != null, member.Key + " is not in the header");
                Equal(defines[define], member.Value, define);
            }
            if (set.Item1[0] == "FRAME_") continue;  // the centre's frame types are no record types
            foreach (var d in defines.Keys.Where(d => d.StartsWith(set.Item1[0])))
                Check(set.Item2.Keys.Any(n => key(n) == key(d.Substring(set.Item1[0].Length))), d + " has no member");
        }
    }

    // ---- terminals on 127.0.0.1 ----------------------------------------------

    static int FreePort()
    {
        while (true) {
            using (var u = new Socket(AddressFamily.InterNetwork, SocketType.Dgram, ProtocolType.Udp)) {
                u.Bind(new IPEndPoint(IPAddress.Loopback, 0));
                int port = ((IPEndPoint)u.LocalEndPoint).Port;
                using (var t = new Socket(AddressFamily.InterNetwork, SocketType.Stream, ProtocolType.Tcp)) {
                    try { t.Bind(new IPEndPoint(IPAddress.Loopback, port)); } catch (SocketException) { continue; }
                }
                return port;
            }
        }
    }

    static byte[] IdBytes(string id)
    {
        var b = new byte[11];
        Encoding.ASCII.GetBytes(id, 0, id.Length, b, 0);
        return b;
    }

    static byte[] Frame(byte type, string id, byte[] body, int lengthField)
    {
        var f = new List<byte> { 0x7B, type, (byte)(lengthField >> 8), (byte)lengthField };
        f.AddRange(IdBytes(id));
        f.AddRange(body);
        return f.ToArray();
    }

    static byte[] Header(byte type, string id, int length = 16) { return Frame(type, id, new byte[] { 0x7B }, length); }

    static byte[] Entries(byte type, string id, params byte[][] entries)
    {
        var body = new List<byte>();
        foreach (var e in entries) body.AddRange(e);
        body.Add(0x7B);
        return Frame(type, id, body.ToArray(), 15 + body.Count);
    }

    static byte[] Entry(byte tag, byte[] value)
    {
        var e = new List<byte> { tag, (byte)(value.Length + 2) };
        e.AddRange(value);
        return e.ToArray();
    }

    sealed class Terminal : IDisposable
    {
        readonly Socket socket;
        readonly bool tcp;
        readonly IPEndPoint server;
        readonly List<byte> stream = new List<byte>();
        public readonly int Port;

        public Terminal(int serverPort, bool tcp)
        {
            this.tcp = tcp;
            server = new IPEndPoint(IPAddress.Loopback, serverPort);
            socket = tcp ? new Socket(AddressFamily.InterNetwork, SocketType.Stream, ProtocolType.Tcp)
                         : new Socket(AddressFamily.InterNetwork, SocketType.Dgram, ProtocolType.Udp);
            if (tcp) socket.Connect(server); else socket.Bind(new IPEndPoint(IPAddress.Loopback, 0));
            Port = ((IPEndPoint)socket.LocalEndPoint).Port;
        }

        public void Dispose() { socket.Close(); }

        public void Send(byte[] frame) { if (tcp) socket.Send(frame); else socket.SendTo(frame, server); }

        public void Logon(string id)
        {
            var body = new byte[] { 127, 0, 0, 1, (byte)(Port >> 8), (byte)Port, 0x7B };
            Send(Frame(0x01, id, body, 22));
        }

        public void Data(string id, byte[] payload)
        {
            if (tcp) {  // the length counts the data; the end byte follows them
                var body = new List<byte>(payload) { 0x7B };
                Send(Frame(0x09, id, body.ToArray(), 16 + payload.Length));
            } else {    // the header only; the data after its end byte
                Send(Header(0x09, id).Concat(payload).ToArray());
            }
        }

        /// <summary>The next whole frame from the centre, or null within timeoutMs.</summary>
        public byte[] Receive(int timeoutMs = 5000)
        {
            var buffer = new byte[2048];
            DateTime deadline = DateTime.UtcNow.AddMilliseconds(timeoutMs);
            while (!tcp || stream.Count < 4 || stream.Count < Length()) {
                int left = (int)(deadline - DateTime.UtcNow).TotalMilliseconds;
                if (left <= 0 || !socket.Poll(left * 1000, SelectMode.SelectRead)) return null;
                int n = socket.Receive(buffer);
                if (!tcp) return buffer.Take(n).ToArray();
                if (n == 0) return null;
                stream.AddRange(buffer.Take(n));
            }
            var frame = stream.Take(Length()).ToArray();
            stream.RemoveRange(0, frame.Length);
            return frame;
        }

        public byte[] Expect(byte type)
        {
            var f = Receive();
            Check(f != null && f[1] == type, "expected a frame of type " + type.ToString("X2") + ", got " +
                  (f == null ? "nothing" : Hex(f)));
            return f;
        }

        int Length() { return (stream[2] << 8) | stream[3]; }
    }

    static Record Next(QuarnService svc, RecordType type)
    {
        var r = svc.Read(5000);
        Check(r != null, "no record within 5 s");
        Equal(type, r.Type, "record type");
        return r;
    }

    // ---- the service ---------------------------------------------------------

    static void RoundTrip(Protocol protocol)
    {
        int port = FreePort();
        using (var svc = new QuarnService(port, protocol)) {
            Check(svc.Start().StartsWith("*****无线数据服务中心已启动端口" + port + "---"), "start text " + svc.StartText);
            using (var t = new Terminal(port, protocol == Protocol.Tcp))
                Converse(svc, t, protocol);
        }
    }

    static void Converse(QuarnService svc, Terminal t, Protocol protocol)
    {
        {
            t.Logon(Id);
            var r = Next(svc, RecordType.Logon);
            Equal(Id, r.UserId, "logon id");
            Check(Regex.IsMatch(r.RecvTime, "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"), "receive time " + r.RecvTime);
            EqualBytes(Header(0x81, Id), t.Expect(0x81), "logon answer");
            var users = svc.Users();
            Equal(1, users.Count, "users online");
            Equal(Id, users[0].UserId, "user id");
            Equal("127.0.0.1", users[0].Address, "user address");
            Equal((ushort)t.Port, users[0].port, "user port");

            t.Data(Id, new byte[] { 0x68, 0x00, 0xFF });
            EqualBytes(new byte[] { 0x68, 0x00, 0xFF }, Next(svc, RecordType.Data).Data, "data");
            t.Expect(0x85);  // acknowledged by the default handler

            svc.ReadParams(Id);
            EqualBytes(Header(0x8B, Id, 17).Take(15).Concat(new byte[] { 0, 0x7B }).ToArray(), t.Expect(0x8B), "read request");
            t.Send(Entries(0x0B, Id, Entry(1, Encoding.ASCII.GetBytes("QTERM01")), Entry(7, new byte[] { 0x13, 0x89 }),
                           Entry(2, Native.Gbk.GetBytes("站点"))));
            Next(svc, RecordType.ParamReadReply);
            Equal("QTERM01", svc.ParamText(1), "parameter 1");
            Equal(5001UL, svc.ParamNumber(7), "parameter 7");
            Equal("站点", svc.ParamText(2), "parameter 2");
            Equal(Id, svc.ParamText(6), "parameter 6, the replying user");

            svc.UpdateParams(Id, new[] {
                new KeyValuePair<uint, byte[]>(1, Encoding.ASCII.GetBytes("ABC")),
                new KeyValuePair<uint, byte[]>(7, QuarnService.Number(0x1234, 2)),
            });
            EqualBytes(Entries(0x8D, Id, Entry(1, Encoding.ASCII.GetBytes("ABC")), Entry(7, new byte[] { 0x12, 0x34 })),
                       t.Expect(0x8D), "parameter update");

            svc.Send(Id, new byte[] { 1, 2 });
            var sent = t.Expect(0x89);
            EqualBytes(new byte[] { 1, 2 }, protocol == Protocol.Tcp ? sent.Skip(15).Take(2).ToArray() : sent.Skip(16).ToArray(), "data sent");

            t.Send(Header(0x02, Id));
            Next(svc, RecordType.Logout);
            Equal(0, svc.Users().Count, "users after the logout");
            Equal("*****无线数据服务中心已停止", svc.Stop(), "stop text");
            Equal(null, svc.Stop(), "second stop");
        }
    }

    static void PortInUse()
    {
        int port = FreePort();
        using (var holder = new Socket(AddressFamily.InterNetwork, SocketType.Dgram, ProtocolType.Udp))
        using (var svc = new QuarnService(port)) {
            holder.Bind(new IPEndPoint(IPAddress.Any, port));
            try {
                svc.Start();
                throw new Exception("started on a port in use");
            } catch (QuarnException e) {
                Equal("start_gprs_server", e.Function, "function");
                Equal("Error:Bind Server Failed: 10048", e.LibraryText, "text");
                Equal((int?)10048, e.WinsockCode, "Winsock code");
            }
            holder.Close();
            svc.Start();  // free again
            Check(svc.Running, "running after the port was freed");
        }
    }

    static void HandlerException()
    {
        int port = FreePort();
        using (var svc = new QuarnService(port))
        using (var t = new Terminal(port, false)) {
            svc.Start();
            svc.OnLogon(u => { throw new InvalidOperationException("handler failed for " + u.UserId); });
            try {
                t.Logon(Id);
                svc.Read(5000);
                throw new Exception("no exception from Read");
            } catch (InvalidOperationException e) {
                Equal("handler failed for " + Id, e.Message, "message");
            } finally {
                svc.OnLogon(null);
            }
        }
    }

    static void HandlerUnderCollections()
    {
        int port = FreePort();
        using (var svc = new QuarnService(port))
        using (var t = new Terminal(port, false)) {
            svc.Start();
            int count = 0;
            long bytes = 0;
            // The binding holds the only reference to the delegate it makes.
            svc.OnData((user, record, ack) => { count++; bytes += record.Data.Length; });
            var frame = Header(0x09, Id).Concat(new byte[] { 1, 2, 3 }).ToArray();
            for (int i = 0; i < calls; i++) {
                t.Send(frame);
                var r = svc.Read(5000);
                if (r == null || r.Type != RecordType.Data) throw new Exception("read " + i + " took no data");
                GC.Collect();
                GC.WaitForPendingFinalizers();
            }
            svc.OnData(null);
            Equal(calls, count, "handler calls");
            Equal(3L * calls, bytes, "bytes the handler saw");
            // The default is back: data from a user not online come as type 6.
            t.Send(frame);
            Next(svc, RecordType.DataNotOnline);
        }
    }
}
