// A .NET host of quarn_dll: the UDP service through QuarnService, one read
// per waiting frame, ended by a count, a time limit or Ctrl-C.
//
//   mcs examples/DotnetHost.cs bindings/dotnet/QuarnDll.cs -out:DotnetHost.exe
//   mono DotnetHost.exe PORT [FRAMES [SECONDS]]
//
// Prints one line per record and stops after FRAMES records (default 10) or
// after SECONDS seconds (default 30). Exit status: 0 all frames taken, 2 the
// time ran out first (or Ctrl-C came), 1 an error (a bad argument among
// them). The library is found
// beside the exe (libquarn_dll.so on Linux, quarn_dll.dll on Windows, or
// x64\ and x86\ subfolders there) or on the system's search path
// (LD_LIBRARY_PATH too on Linux); without it the host says where it looked.

using System;
using System.Diagnostics;
using System.Linq;
using Quarn;

static class DotnetHost
{
    static string Name(RecordType type)
    {
        switch (type) {
        case RecordType.Logon: return "logon";
        case RecordType.Logout: return "logout";
        case RecordType.InvalidCmd: return "invalid-command";
        case RecordType.DataReply: return "data-reply";
        case RecordType.DataNotOnline: return "data-not-online";
        case RecordType.Data: return "data";
        case RecordType.ParamReadReply: return "param-read-reply";
        case RecordType.ParamUpdateReply: return "param-update-reply";
        case RecordType.Notice: return "notice";
        default: return "other";
        }
    }

    // A whole number from min to max, or -1 after saying what is wrong.
    static int NumberArg(string name, string text, int min, int max)
    {
        int v;
        if (int.TryParse(text, System.Globalization.NumberStyles.None, null, out v) && v >= min && v <= max)
            return v;
        Console.Error.WriteLine(name + " must be a number from " + min + " to " + max + ", not '" + text + "'");
        return -1;
    }

    static int Main(string[] args)
    {
        if (args.Length < 1 || args.Length > 3) {
            Console.Error.WriteLine("usage: DotnetHost.exe PORT [FRAMES [SECONDS]]");
            return 1;
        }
        int port = NumberArg("PORT", args[0], 1, 65535);
        int frames = args.Length > 1 ? NumberArg("FRAMES", args[1], 1, 1000000) : 10;
        int seconds = args.Length > 2 ? NumberArg("SECONDS", args[2], 1, 86400) : 30;
        if (port < 0 || frames < 0 || seconds < 0) return 1;
        // The binding decodes the library's GBK texts; printed as UTF-8,
        // whatever the locale (Mono without LANG would print them as '?').
        Console.OutputEncoding = new System.Text.UTF8Encoding(false);
        bool interrupted = false;
        Console.CancelKeyPress += (sender, e) => { e.Cancel = true; interrupted = true; };

        QuarnService service;
        try {
            service = new QuarnService(port, Protocol.Udp);
        } catch (DllNotFoundException e) {
            Console.Error.WriteLine(e.Message);
            return 1;
        }
        using (var svc = service) {
            svc.Ack = true;  // the library acknowledges data frames to the terminal
            try {
                Console.WriteLine("started: " + svc.Start());
            } catch (QuarnException e) {
                Console.WriteLine("start failed: " + e.LibraryText);
                return 1;
            }
            Console.WriteLine("listening on port " + port);
            int taken = 0;
            var clock = Stopwatch.StartNew();
            while (taken < frames && !interrupted) {
                long left = seconds * 1000L - clock.ElapsedMilliseconds;
                if (left <= 0) break;
                // Short slices, so that Ctrl-C is seen soon.
                Record rec = svc.Read((int)Math.Min(left, 200));
                if (rec == null) continue;
                string line = Name(rec.Type) + " " + rec.UserId;
                if (rec.Type == RecordType.Data || rec.Type == RecordType.DataNotOnline)
                    line += " " + rec.Data.Length + " bytes:" + string.Concat(rec.Data.Select(b => " " + b.ToString("X2")));
                Console.WriteLine(line);
                taken++;
            }
            if (taken < frames) Console.WriteLine("time is up after " + taken + " of " + frames + " frames");
            Console.WriteLine("stopped: " + svc.Stop());
            return taken == frames ? 0 : 2;
        }
    }
}
