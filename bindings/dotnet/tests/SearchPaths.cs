// Every [DllImport] of the binding says where its library may be loaded
// from: beside the assembly and in System32 (DefaultDllImportSearchPaths),
// so that on Windows a quarn_dll.dll in the current folder or on PATH is
// never loaded in its place. .NET Framework and Mono on Windows would look
// there without it; Mono on Linux reads the attribute as metadata only, so
// the test reads it too.
//   mono QuarnDllSearchPaths.exe

using System;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;

static class SearchPaths
{
    static int Main()
    {
        const DllImportSearchPath wanted = DllImportSearchPath.AssemblyDirectory | DllImportSearchPath.System32;
        var imports = typeof(Quarn.Native).Assembly.GetTypes()
            .SelectMany(t => t.GetMethods(BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static |
                                          BindingFlags.DeclaredOnly))
            .Where(m => (m.Attributes & MethodAttributes.PinvokeImpl) != 0).ToList();
        var wrong = imports.Where(m => {
            var a = (DefaultDllImportSearchPathsAttribute)Attribute.GetCustomAttribute(
                m, typeof(DefaultDllImportSearchPathsAttribute));
            return a == null || a.Paths != wanted;
        }).Select(m => m.DeclaringType.Name + "." + m.Name).ToList();
        // The binding declares every export: a count this low means the
        // look found the wrong assembly's methods.
        if (imports.Count < 50) {
            Console.WriteLine("FAIL: only " + imports.Count + " [DllImport]s found");
            return 1;
        }
        if (wrong.Count > 0) {
            Console.WriteLine("FAIL: no search paths of AssemblyDirectory | System32 on " + string.Join(", ", wrong));
            return 1;
        }
        Console.WriteLine("PASS: " + imports.Count + " [DllImport]s load only from the assembly's folder and System32");
        return 0;
    }
}
