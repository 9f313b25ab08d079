// quarn_dll from .NET: the exports as [DllImport]s, the records with their
// exact layouts, the five handler delegates, and QuarnService, a small
// IDisposable host over them. One file: add it to a project, or compile it
// with the host (mcs Host.cs QuarnDll.cs). Builds for .NET Framework 4.5+,
// .NET 6 and later, and Mono.
//
// Which library a process loads: a 32-bit process needs the 32-bit
// quarn_dll.dll, a 64-bit one the 64-bit DLL (build/win64); on Linux
// libquarn_dll.so. An AnyCPU host may ship both as x86\quarn_dll.dll and
// x64\quarn_dll.dll beside its exe: the first call loads the one that fits.
//
// Texts the library writes are GBK (code page 936): this file decodes them.
// On .NET 6+ that needs the code-pages provider (registered here), on Mono
// its CJK encodings (Debian: libmono-i18n-cjk4.0-cil).

using System;
using System.Collections.Generic;
using System.IO;
using System.Net;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Quarn
{
    public enum WorkMode { Blocking = 0, NonBlocking = 1, Message = 2 }

    public enum Protocol { Udp = 0, Tcp = 1 }

    /// <summary>data_record.type after a read.</summary>
    public enum RecordType : byte
    {
        None = 0x00, Logon = 0x01, Logout = 0x02, InvalidCmd = 0x04, DataReply = 0x05,
        DataNotOnline = 0x06, Data = 0x09, ParamReadReply = 0x0B, ParamUpdateReply = 0x0D,
        Notice = 0x13,
    }

    /// <summary>Command codes of send_cmd (only the low 8 bits count).</summary>
    public enum Command : uint
    {
        LogonAck = 1, LogoutAck = 2, InvalidCmdAck = 4, DataAck = 5, DisconnectPppLink = 6,
        StopSendData = 7, StartSendData = 8, FlushCacheData = 10,
    }

    /// <summary>What a terminal parameter holds: a text, a big-endian number,
    /// the serial line settings (SetParam and GetParam take and give their
    /// text) or raw bytes.</summary>
    public enum ParamKind { Text, Number, Serial, Bytes }

    /// <summary>One parameter of the library's table. Min and Max are the
    /// value sizes SetParam takes (a terminal's reply's, for one that is not
    /// Settable); a number's Max is its width.</summary>
    public struct ParamInfo
    {
        public readonly uint Id;
        public readonly ParamKind Kind;
        public readonly int Min, Max;
        public readonly bool Settable;

        public ParamInfo(uint id, ParamKind kind, int min, int max, bool settable)
        {
            Id = id; Kind = kind; Min = min; Max = max; Settable = settable;
        }
    }

    /// <summary>The terminal parameters, as the library's table has them.</summary>
    public static partial class Params
    {
        /// <summary>The parameter of an id, or null for an id that is none.</summary>
        public static ParamInfo? Find(uint id)
        {
            foreach (ParamInfo p in Table)
                if (p.Id == id) return p;
            return null;
        }
    }

    // ---- Generated from QUARN_PARAM_TABLE of quarn_dll.h by tools/tables:
    // do not edit (the build's tables target writes it again).
    public static partial class Params
    {
        public const uint UserId = 6;
        public const uint SerialLine = 18;
        public const uint BytesLength = 37;
        public const uint Bytes = 38;

        public static readonly ParamInfo[] Table = {
            new ParamInfo(1, ParamKind.Text, 0, 8, true),
            new ParamInfo(2, ParamKind.Text, 0, 30, true),
            new ParamInfo(3, ParamKind.Text, 0, 20, true),
            new ParamInfo(4, ParamKind.Text, 0, 24, true),
            new ParamInfo(5, ParamKind.Text, 0, 8, true),
            new ParamInfo(6, ParamKind.Text, 11, 11, true),
            new ParamInfo(7, ParamKind.Number, 0, 2, true),
            new ParamInfo(8, ParamKind.Number, 0, 2, true),
            new ParamInfo(9, ParamKind.Number, 0, 2, true),
            new ParamInfo(10, ParamKind.Number, 0, 2, true),
            new ParamInfo(11, ParamKind.Number, 0, 1, true),
            new ParamInfo(12, ParamKind.Number, 0, 2, true),
            new ParamInfo(13, ParamKind.Number, 0, 4, true),
            new ParamInfo(14, ParamKind.Text, 0, 128, true),
            new ParamInfo(15, ParamKind.Number, 0, 2, true),
            new ParamInfo(16, ParamKind.Number, 0, 2, true),
            new ParamInfo(17, ParamKind.Number, 0, 4, true),
            new ParamInfo(18, ParamKind.Serial, 7, 7, true),
            new ParamInfo(19, ParamKind.Number, 0, 1, true),
            new ParamInfo(20, ParamKind.Number, 0, 1, true),
            new ParamInfo(21, ParamKind.Number, 0, 2, true),
            new ParamInfo(22, ParamKind.Number, 0, 2, true),
            new ParamInfo(23, ParamKind.Text, 0, 11, true),
            new ParamInfo(24, ParamKind.Number, 0, 1, true),
            new ParamInfo(25, ParamKind.Number, 0, 1, true),
            new ParamInfo(32, ParamKind.Number, 0, 4, true),
            new ParamInfo(33, ParamKind.Number, 0, 2, true),
            new ParamInfo(34, ParamKind.Number, 0, 2, true),
            new ParamInfo(35, ParamKind.Number, 0, 1, true),
            new ParamInfo(36, ParamKind.Number, 0, 2, true),
            new ParamInfo(37, ParamKind.Number, 0, 1, true),
            new ParamInfo(38, ParamKind.Bytes, 0, 128, true),
            new ParamInfo(112, ParamKind.Text, 0, 24, false),
            new ParamInfo(113, ParamKind.Text, 0, 13, false),
            new ParamInfo(114, ParamKind.Text, 0, 24, false),
            new ParamInfo(115, ParamKind.Text, 0, 24, false),
            new ParamInfo(116, ParamKind.Text, 0, 20, false),
            new ParamInfo(117, ParamKind.Text, 0, 10, false),
        };
    }
    // ---- End of the generated part.

    /// <summary>user_info: one user (68 bytes). Addresses and ports in host
    /// byte order; LastTime: seconds since 1970 UTC.</summary>
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct UserInfo
    {
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 12)] public byte[] user_id;
        public uint addr;
        public ushort port;
        public ushort reserved1;
        public uint logon_addr;
        public ushort logon_port;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 20)] public byte[] logon_time;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 20)] public byte[] last_time;
        public byte online;
        public byte reserved2;

        public string UserId { get { return Native.Text(user_id); } }
        public string LogonTime { get { return Native.Text(logon_time); } }
        public uint LastTime { get { return BitConverter.ToUInt32(last_time, 0); } }
        public bool Online { get { return online != 0; } }
        public string Address { get { return Native.AddressText(addr); } }

        /// <summary>A user to add by hand (AddOneUser).</summary>
        public static UserInfo Create(string userId, uint hostOrderAddr, ushort port)
        {
            var u = new UserInfo {
                user_id = new byte[12], addr = hostOrderAddr, port = port,
                logon_addr = hostOrderAddr, logon_port = port, logon_time = new byte[20],
                last_time = new byte[20], online = 1,
            };
            Encoding.ASCII.GetBytes(userId, 0, Math.Min(userId.Length, 11), u.user_id, 0);
            return u;
        }

        public static UserInfo FromPointer(IntPtr p)
        {
            return (UserInfo)Marshal.PtrToStructure(p, typeof(UserInfo));
        }
    }

    /// <summary>data_record: what one read hands the host (1059 bytes, packed).</summary>
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct DataRecord
    {
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 12)] public byte[] user_id;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 20)] public byte[] recv_time;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 1024)] public byte[] data;
        public ushort data_len;
        public byte type;

        public static DataRecord FromPointer(IntPtr p)
        {
            return (DataRecord)Marshal.PtrToStructure(p, typeof(DataRecord));
        }

        /// <summary>An empty record with its arrays, to pass to do_read_proc.</summary>
        public static DataRecord Create()
        {
            return new DataRecord { user_id = new byte[12], recv_time = new byte[20], data = new byte[1024] };
        }
    }

    /// <summary>A record as the host keeps it.</summary>
    public sealed class Record
    {
        public readonly string UserId;
        public readonly string RecvTime;  // local time text; empty for a notice
        public readonly byte[] Data;      // the payload of a data frame
        public readonly RecordType Type;

        public Record(DataRecord r)
        {
            UserId = Native.Text(r.user_id);
            RecvTime = Native.Text(r.recv_time);
            Data = new byte[Math.Min((int)r.data_len, r.data.Length)];
            Array.Copy(r.data, Data, Data.Length);
            Type = (RecordType)r.type;
        }
    }

    /// <summary>A failed call: the export, its result, the library's text,
    /// and the Winsock code the text carries (10048 address in use, ...).</summary>
    public class QuarnException : Exception
    {
        public readonly string Function;
        public readonly int Result;
        public readonly string LibraryText;
        public readonly int? WinsockCode;

        public QuarnException(string function, string text, int result = -1)
            : base(function + ": " + (text.Length > 0 ? text : "failed"))
        {
            Function = function;
            Result = result;
            LibraryText = text;
            foreach (string marker in new[] { "errorcode:", "Bind Server Failed: " }) {
                int at = text.IndexOf(marker, StringComparison.Ordinal);
                int code;
                if (at >= 0 && int.TryParse(text.Substring(at + marker.Length).Trim(), out code))
                    WinsockCode = code;
            }
        }
    }

    /// <summary>The exports, one [DllImport] each. Text buffers are byte
    /// arrays of the host (TextSize bytes): decode them with Native.Text.</summary>
    public static class Native
    {
        public const string Library = "quarn_dll";
        /// <summary>A text buffer of this many bytes holds every text the
        /// library writes (the longest is the start report).</summary>
        public const int TextSize = 1280;
        const CallingConvention Call = CallingConvention.StdCall;
        /// <summary>Where each [DllImport] looks for its library on Windows:
        /// beside the assembly and in System32, never in the current folder
        /// or on PATH, where another user may have put a quarn_dll.dll of
        /// their own. (Linux looks beside the assembly, then on the library
        /// path, as before.)</summary>
        public const DllImportSearchPath Search = DllImportSearchPath.AssemblyDirectory | DllImportSearchPath.System32;

        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        public delegate void UserEventHandler(IntPtr user);  // user_info *
        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        public delegate void RecvDataHandler(IntPtr user, IntPtr record, int ack);

        static Native() { Preload(); }

        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern int SetWorkMode(int mode);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern int SelectProtocol(int protocol);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern int SetIdleTimeout(int seconds);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)]
        public static extern int start_gprs_server(IntPtr window, uint messageId, int port, [In, Out] byte[] text);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)]
        public static extern int start_net_service(IntPtr window, uint messageId, int port, [In, Out] byte[] text);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern int stop_gprs_server([In, Out] byte[] text);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern int stop_net_service([In, Out] byte[] text);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)]
        public static extern int get_server_name([In, Out] byte[] name, int length, [In, Out] byte[] text);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)]
        public static extern int do_read_proc(ref DataRecord record, [In, Out] byte[] text, int ack);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern void cancel_read_block();
        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi), DefaultDllImportSearchPaths(Search)]
        public static extern int get_user_info(string userId, out UserInfo user);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern int get_user_at(uint index, out UserInfo user);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern int get_max_user_amount();
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern int get_online_user_amount();
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern int AddOneUser(ref UserInfo user);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern int add_one_user(ref UserInfo user);
        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi), DefaultDllImportSearchPaths(Search)]
        public static extern int delete_one_user(string userId, int unused);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern int DeleteAllUser();
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern int delete_all_user();

        // Registration stays private: Handlers keeps every delegate it passes.
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)]
        static extern void SetEvtCALLBACK(UserEventHandler logon, UserEventHandler logout,
                                          RecvDataHandler recvdata, UserEventHandler recvdataReply,
                                          UserEventHandler invalidCmd);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] static extern void SetLogonCALLBACK(UserEventHandler h);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] static extern void SetLogoutCALLBACK(UserEventHandler h);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] static extern void SetRecvdataCALLBACK(RecvDataHandler h);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] static extern void SetRecvDataReplyCALLBACK(UserEventHandler h);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] static extern void SetInvalidcmdCALLBACK(UserEventHandler h);

        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi), DefaultDllImportSearchPaths(Search)]
        public static extern int send_cmd(uint addr, uint port, string userId, uint code);
        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi), DefaultDllImportSearchPaths(Search)]
        public static extern int send_data(uint addr, uint port, string userId, byte[] data, uint length);
        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi), DefaultDllImportSearchPaths(Search)]
        public static extern int do_send_user_data(string userId, byte[] data, uint length, int unused);
        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi), DefaultDllImportSearchPaths(Search)]
        public static extern int do_close_one_user(string userId, [In, Out] byte[] text);
        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi), DefaultDllImportSearchPaths(Search)]
        public static extern int do_close_one_user2(string userId, [In, Out] byte[] text);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern int do_close_all_user([In, Out] byte[] text);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern int do_close_all_user2([In, Out] byte[] text);
        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi), DefaultDllImportSearchPaths(Search)]
        public static extern int do_disconnect_ppp_link(string userId, int unused);
        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi), DefaultDllImportSearchPaths(Search)]
        public static extern int do_stop_send_data(string userId, int unused);
        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi), DefaultDllImportSearchPaths(Search)]
        public static extern int do_start_send_data(string userId, int unused);
        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi), DefaultDllImportSearchPaths(Search)]
        public static extern int do_flush_cache_data(string userId, int unused);

        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern int ClearParam();
        /// <summary>Numbers big-endian, texts as their bytes, 18 as a zero-terminated text.</summary>
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)]
        public static extern int SetParam(uint paramId, byte[] value, int size, ref int error);
        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi), DefaultDllImportSearchPaths(Search)]
        public static extern uint DoUpdateParam(uint addr, ushort port, string userId);
        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi), DefaultDllImportSearchPaths(Search)]
        public static extern uint DoReadParam(uint addr, ushort port, string userId);
        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi), DefaultDllImportSearchPaths(Search)]
        public static extern int do_update_param(string userId, int unused);
        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi), DefaultDllImportSearchPaths(Search)]
        public static extern int do_read_param(string userId, int unused1, int unused2);
        [DllImport(Library, CallingConvention = Call, CharSet = CharSet.Ansi), DefaultDllImportSearchPaths(Search)]
        public static extern int do_change_chlctrllevel_mem(string userId, uint level1, uint level2,
                                                            uint level3, uint level4, int unused);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)]
        public static extern int GetParam(uint paramId, [In, Out] byte[] buffer, ref int size);

        // The filter list and the bind address: network byte order.
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern int AddFilterIP(uint addr);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern int DelFilterIP(uint addr);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern int FindFilterIP(uint addr);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern int GetFilterIPCount();
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern uint GetIP(int index);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern void SetCustomIP(uint addr);
        [DllImport(Library, CallingConvention = Call), DefaultDllImportSearchPaths(Search)] public static extern uint GetCurrentIP();

        // The message window: Linux only, where it stands in for the host's
        // window in the message work mode.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl), DefaultDllImportSearchPaths(Search)] public static extern IntPtr create_message_window();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl), DefaultDllImportSearchPaths(Search)] public static extern void destroy_message_window(IntPtr window);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl), DefaultDllImportSearchPaths(Search)] public static extern int message_window_fd(IntPtr window);
        /// <summary>1 a message taken, 0 none within timeoutMs (-1 waits, 0 only looks), -1 error.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl), DefaultDllImportSearchPaths(Search)]
        public static extern int get_window_message(IntPtr window, out uint message, out UIntPtr wparam,
                                                    out IntPtr lparam, int timeoutMs);

        /// <summary>The five event slots. Every delegate passed is kept here
        /// until it is replaced: the library holds only its function
        /// pointer, and a delegate the collector took would leave it calling
        /// freed code. null puts the library's default handler back. A host
        /// handler replaces the default: the library then neither records
        /// the user nor answers.</summary>
        public static class Handlers
        {
            static readonly object Lock = new object();
            static UserEventHandler logon, logout, recvdataReply, invalidCmd;
            static RecvDataHandler recvdata;

            // What each slot holds (null: the library's default).
            public static UserEventHandler Logon { get { return logon; } }
            public static UserEventHandler Logout { get { return logout; } }
            public static RecvDataHandler Recvdata { get { return recvdata; } }
            public static UserEventHandler RecvdataReply { get { return recvdataReply; } }
            public static UserEventHandler InvalidCmd { get { return invalidCmd; } }

            public static void SetAll(UserEventHandler onLogon, UserEventHandler onLogout,
                                      RecvDataHandler onRecvdata, UserEventHandler onRecvdataReply,
                                      UserEventHandler onInvalidCmd)
            {
                lock (Lock) {
                    logon = onLogon; logout = onLogout; recvdata = onRecvdata;
                    recvdataReply = onRecvdataReply; invalidCmd = onInvalidCmd;
                    SetEvtCALLBACK(onLogon, onLogout, onRecvdata, onRecvdataReply, onInvalidCmd);
                }
            }
            public static void SetLogon(UserEventHandler h) { lock (Lock) { logon = h; SetLogonCALLBACK(h); } }
            public static void SetLogout(UserEventHandler h) { lock (Lock) { logout = h; SetLogoutCALLBACK(h); } }
            public static void SetRecvdata(RecvDataHandler h) { lock (Lock) { recvdata = h; SetRecvdataCALLBACK(h); } }
            public static void SetRecvDataReply(UserEventHandler h) { lock (Lock) { recvdataReply = h; SetRecvDataReplyCALLBACK(h); } }
            public static void SetInvalidcmd(UserEventHandler h) { lock (Lock) { invalidCmd = h; SetInvalidcmdCALLBACK(h); } }
        }

        public static bool IsWindows { get { return Environment.OSVersion.Platform == PlatformID.Win32NT; } }

        [DllImport("kernel32", SetLastError = true, CharSet = CharSet.Unicode), DefaultDllImportSearchPaths(Search)]
        static extern IntPtr LoadLibraryW(string path);

        /// <summary>Windows: loads x64\quarn_dll.dll or x86\quarn_dll.dll from
        /// beside the exe, by the size of the process, when it is there; the
        /// [DllImport]s then bind to it. Elsewhere, or without those folders,
        /// the usual search finds quarn_dll.dll (or libquarn_dll.so).</summary>
        static bool preloaded;

        public static void Preload()
        {
            if (preloaded || !IsWindows) return;
            preloaded = true;
            string path = Path.Combine(AppDomain.CurrentDomain.BaseDirectory,
                                       Path.Combine(Environment.Is64BitProcess ? "x64" : "x86", "quarn_dll.dll"));
            if (!File.Exists(path)) return;
#if NETCOREAPP3_0_OR_GREATER
            // .NET resolves each [DllImport] itself: hand it the file.
            try {
                NativeLibrary.SetDllImportResolver(typeof(Native).Assembly, (name, assembly, search) =>
                    name == Library ? NativeLibrary.Load(path) : IntPtr.Zero);
                return;
            } catch (InvalidOperationException) {
                // The host set a resolver of its own; the loaded module serves below.
            }
#endif
            // .NET Framework and Mono find a module loaded under the same name.
            if (LoadLibraryW(path) == IntPtr.Zero)
                throw new DllNotFoundException(path + ": error " + Marshal.GetLastWin32Error());
        }

        /// <summary>Loads the library now, so that a missing one is said at
        /// once and in words: DllNotFoundException with where it is looked
        /// for (the runtime's own message names only the file).</summary>
        public static void EnsureLoaded()
        {
            Preload();
            try {
                get_max_user_amount();
            } catch (DllNotFoundException e) {
                throw new DllNotFoundException(NotFoundText(), e);
            }
        }

        static string NotFoundText()
        {
            string here = AppDomain.CurrentDomain.BaseDirectory;
            if (IsWindows)
                return "quarn_dll.dll could not be loaded. It is looked for in " +
                       Path.Combine(here, Environment.Is64BitProcess ? "x64" : "x86") + " and " + here +
                       " (beside the program), then in System32 (not in the current folder, nor on " +
                       "PATH). Copy the DLL " +
                       "of the process's size there (" + (Environment.Is64BitProcess ? "64" : "32") +
                       "-bit: build/" + (Environment.Is64BitProcess ? "win64" : "win32") + "/quarn_dll.dll).";
            string path = Environment.GetEnvironmentVariable("LD_LIBRARY_PATH");
            return "libquarn_dll.so could not be loaded. It is looked for beside the program (" + here +
                   "), then in the folders of LD_LIBRARY_PATH (" +
                   (string.IsNullOrEmpty(path) ? "not set" : path) + "), then in the system's library " +
                   "path (ldconfig's cache). Copy it beside the program, or set LD_LIBRARY_PATH to " +
                   "its folder (such as build/linux).";
        }

        static Encoding gbk;

        /// <summary>GBK (code page 936), the encoding of the library's texts.</summary>
        public static Encoding Gbk
        {
            get {
                if (gbk == null) {
#if NETCOREAPP
                    Encoding.RegisterProvider(CodePagesEncodingProvider.Instance);
#endif
                    try {
                        gbk = Encoding.GetEncoding(936);
                    } catch (Exception e) when (e is NotSupportedException || e is ArgumentException) {
                        throw new NotSupportedException("GBK (code page 936) is not available: on Mono " +
                            "install its CJK encodings (Debian: libmono-i18n-cjk4.0-cil)", e);
                    }
                }
                return gbk;
            }
        }

        /// <summary>A text of the library: GBK, up to its first zero byte.</summary>
        public static string Text(byte[] raw)
        {
            int n = Array.IndexOf(raw, (byte)0);
            return Gbk.GetString(raw, 0, n < 0 ? raw.Length : n).Trim('\r', '\n');
        }

        public static string AddressText(uint hostOrder)
        {
            return string.Format("{0}.{1}.{2}.{3}", hostOrder >> 24, (hostOrder >> 16) & 255,
                                 (hostOrder >> 8) & 255, hostOrder & 255);
        }

        /// <summary>Dotted text as the value whose bytes are the address in
        /// network order (the filter list and the bind address).</summary>
        public static uint NetworkOrder(string address)
        {
            return BitConverter.ToUInt32(IPAddress.Parse(address).GetAddressBytes(), 0);
        }
    }

    /// <summary>One UDP or TCP service of the library (one per process).
    /// Read waits on the message window on Linux, and on Windows looks every
    /// 10 ms (no window there), so no read waits inside the library. Call it
    /// from one thread; Stop from the same thread.</summary>
    public sealed class QuarnService : IDisposable
    {
        public const uint MessageId = 0x0401;  // WM_USER + 1
        public readonly int Port;
        public readonly Protocol Protocol;
        /// <summary>The default data handler acknowledges data frames.</summary>
        public bool Ack = true;
        /// <summary>Frames that Read skipped because the library rejected them.</summary>
        public int RejectedFrames;
        public string StartText = "";

        IntPtr window;
        bool running;
        DataRecord record = DataRecord.Create();
        readonly byte[] text = new byte[Native.TextSize];
        // The first exception a handler threw, thrown again by the read that
        // called it (none may unwind into the library).
        Exception handlerFailure;

        public QuarnService(int port, Protocol protocol = Protocol.Udp)
        {
            Port = port;
            Protocol = protocol;
            Native.EnsureLoaded();
        }

        public bool Running { get { return running; } }

        /// <summary>Starts the service; returns the report of the host's name and addresses.</summary>
        public string Start()
        {
            if (running) throw new QuarnException("start_gprs_server", "the service runs already");
            Native.SelectProtocol((int)Protocol);
            WorkMode mode = !Native.IsWindows ? WorkMode.Message
                : Protocol == Protocol.Udp ? WorkMode.NonBlocking : WorkMode.Blocking;
            Native.SetWorkMode((int)mode);
            if (mode == WorkMode.Message && window == IntPtr.Zero) {
                window = Native.create_message_window();
                if (window == IntPtr.Zero) throw new QuarnException("create_message_window", "no message window");
            }
            Array.Clear(text, 0, text.Length);
            int result = Native.start_gprs_server(window, MessageId, Port, text);
            if (result != 0) throw new QuarnException("start_gprs_server", Native.Text(text), result);
            running = true;
            StartText = Native.Text(text);
            return StartText;
        }

        /// <summary>Stops the service; returns the library's text, or null when it was not running.</summary>
        public string Stop()
        {
            if (!running) return null;
            running = false;
            Array.Clear(text, 0, text.Length);
            int result = Native.stop_gprs_server(text);
            if (result != 0) throw new QuarnException("stop_gprs_server", Native.Text(text), result);
            return Native.Text(text);
        }

        public void Dispose()
        {
            Stop();
            if (window != IntPtr.Zero) {
                Native.destroy_message_window(window);
                window = IntPtr.Zero;
            }
        }

        /// <summary>The next record, or null when timeoutMs passes first (0:
        /// only look). Rejected frames are skipped and counted; a failed
        /// receive throws.</summary>
        public Record Read(int timeoutMs)
        {
            DateTime deadline = DateTime.UtcNow.AddMilliseconds(timeoutMs);
            while (running) {
                int left = Math.Max(0, (int)(deadline - DateTime.UtcNow).TotalMilliseconds);
                bool waiting = window != IntPtr.Zero;
                if (waiting) {
                    uint message; UIntPtr wparam; IntPtr lparam;
                    int got = Native.get_window_message(window, out message, out wparam, out lparam, left);
                    if (got < 0) throw new QuarnException("get_window_message", "the message window failed", got);
                    if (got == 0) return null;
                    if (message != MessageId) continue;
                }
                Record r = TakeOne();
                if (r != null) return r;
                if (!waiting) {
                    if (left == 0) return null;
                    Thread.Sleep(Math.Min(10, left));
                }
            }
            return null;
        }

        Record TakeOne()
        {
            int result = Native.do_read_proc(ref record, text, Ack ? 1 : 0);
            if (handlerFailure != null) {
                Exception failure = handlerFailure;
                handlerFailure = null;
                ExceptionDispatchInfo.Capture(failure).Throw();
            }
            if (result == 0) return record.type == 0 ? null : new Record(record);
            var e = new QuarnException("do_read_proc", Native.Text(text), result);
            if (e.WinsockCode == 10035) return null;  // nothing waited
            // A rejected frame, or over UDP the ICMP reset of an earlier send.
            if (e.WinsockCode == null || (e.WinsockCode == 10054 && Protocol == Protocol.Udp)) {
                RejectedFrames++;
                return null;
            }
            throw e;
        }

        /// <summary>The users online, in table order.</summary>
        public List<UserInfo> Users()
        {
            var found = new List<UserInfo>();
            int max = Native.get_max_user_amount();
            for (uint i = 0; i < max; i++) {
                UserInfo u;
                if (Native.get_user_at(i, out u) == 0 && u.online != 0) found.Add(u);
            }
            return found;
        }

        public void Send(string userId, byte[] data)
        {
            if (Native.do_send_user_data(userId, data, (uint)data.Length, 0) != 0)
                throw new QuarnException("do_send_user_data", userId + " is not online, or the send failed");
        }

        public void ReadParams(string userId)
        {
            if (Native.do_read_param(userId, 0, 0) != 0)
                throw new QuarnException("do_read_param", userId + " is not online, or the send failed");
        }

        /// <summary>Sends parameters in one update: (id, value bytes) pairs,
        /// numbers big-endian (see Number), texts as their bytes.</summary>
        public void UpdateParams(string userId, IEnumerable<KeyValuePair<uint, byte[]>> values)
        {
            Native.ClearParam();
            foreach (var v in values) {
                int error = 0;
                if (Native.SetParam(v.Key, v.Value, v.Value.Length, ref error) != 0)
                    throw new QuarnException("SetParam", "parameter " + v.Key +
                        (error == -1 ? ": size refused" : ": value refused or frame full"));
            }
            if (Native.do_update_param(userId, 0) != 0)
                throw new QuarnException("do_update_param", userId + " is not online, or the send failed");
        }

        /// <summary>One value of the last parameter reply as GetParam gives it.</summary>
        public byte[] Param(uint paramId)
        {
            var buffer = new byte[256];
            int size = buffer.Length;
            if (Native.GetParam(paramId, buffer, ref size) != 0)
                throw new QuarnException("GetParam", "parameter " + paramId + " not read");
            var value = new byte[size];
            Array.Copy(buffer, value, size);
            return value;
        }

        public string ParamText(uint paramId) { return Native.Gbk.GetString(Param(paramId)); }

        public ulong ParamNumber(uint paramId)
        {
            ulong n = 0;
            foreach (byte b in Param(paramId)) n = (n << 8) | b;
            return n;
        }

        /// <summary>A number as the big-endian bytes of its width (1, 2 or 4).</summary>
        public static byte[] Number(ulong value, int width)
        {
            var b = new byte[width];
            for (int i = width - 1; i >= 0; i--, value >>= 8) b[i] = (byte)value;
            return b;
        }

        // Handlers, process-wide like the library's slots: each replaces the
        // library's default for its event (null: the default again). The
        // user and record are copies; an exception comes out of Read.
        public void OnLogon(Action<UserInfo> h) { Native.Handlers.SetLogon(UserHandler(h)); }
        public void OnLogout(Action<UserInfo> h) { Native.Handlers.SetLogout(UserHandler(h)); }
        public void OnDataReply(Action<UserInfo> h) { Native.Handlers.SetRecvDataReply(UserHandler(h)); }
        public void OnInvalidCommand(Action<UserInfo> h) { Native.Handlers.SetInvalidcmd(UserHandler(h)); }
        public void OnData(Action<UserInfo, Record, bool> h)
        {
            Native.RecvDataHandler d = null;
            if (h != null)
                d = (user, rec, ack) => Guard(() => h(UserInfo.FromPointer(user),
                                                      new Record(DataRecord.FromPointer(rec)), ack != 0));
            Native.Handlers.SetRecvdata(d);
        }

        Native.UserEventHandler UserHandler(Action<UserInfo> h)
        {
            if (h == null) return null;
            return user => Guard(() => h(UserInfo.FromPointer(user)));
        }

        void Guard(Action call)
        {
            try {
                call();
            } catch (Exception e) {
                if (handlerFailure == null) handlerFailure = e;
            }
        }
    }
}
