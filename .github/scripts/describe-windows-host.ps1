# describe-windows-host.ps1: what this Windows host is, for reading a test
# report against it: its Windows version and build, its processor, and how
# a 32-bit x86 program runs on it. Read from structured values (the
# registry, .NET's runtime information), never from a tool's translated
# text. The shipped job runs it before its tests.
$ErrorActionPreference = 'Stop'
$version = Get-ItemProperty 'HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion'
$machine = [System.Runtime.InteropServices.RuntimeInformation]::OSArchitecture
"windows: $([System.Environment]::OSVersion.Version.Major).$([System.Environment]::OSVersion.Version.Minor) build $($version.CurrentBuildNumber).$($version.UBR) ($($version.InstallationType))"
"processor: $machine"
switch ($machine) {
    'X64' { 'a 32-bit x86 program runs: under WOW64, natively' }
    'Arm64' { 'a 32-bit x86 program runs: under WOW64 with x86 emulation' }
    default { "a 32-bit x86 program runs: unknown on $machine" }
}
