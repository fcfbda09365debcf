Attribute VB_Name = "DblBridge"
' DblBridge: dblbridge.dll from VBA, in 32-bit and 64-bit Office.
'
' dblbridge.dll moves arrays of doubles between VBA and native code. This
' module holds its Declare statements (PtrSafe for VBA7, Office 2010 and
' later, and the older form), a loader that picks the module matching
' Office's bitness, checked wrappers for the four operations, sample
' callback procedures for both directions and a self-test.
'
' Use:
'   1. Save the document in a macro-enabled format (.xlsm, .xlsb, .xlam,
'      .docm, .dotm, .pptm, .ppam), then import this file into the VBA
'      editor (File > Import File) and compile (Debug > Compile VBAProject).
'   2. Keep the distribution's layout: <folder>\x86\dblbridge.dll for 32-bit
'      Office, <folder>\x64\dblbridge.dll for 64-bit Office. The folder is a
'      local or network path, never a web address. Several projects open in
'      one Office share one folder.
'   3. Before the first call: DblBridgeLoad "C:\Tools\dblbridge-1.0.0"
'   4. Run DblBridgeSelfTest and read the Immediate window (Ctrl+G).
'   5. Call DblBridgeReceive, DblBridgeDeliver, DblBridgeTriggerWrite and
'      DblBridgeTriggerRead from your own code, e.g.
'        n = DblBridgeDeliver(myDoubles, 1000)
'        r = DblBridgeTriggerWrite(AddressOf YourFunction, 1000)
'
' Failures are raised as errors numbered from vbObjectError + 513 (the
' DblBridgeError values below), each with a Description in words, so code
' can catch them with On Error; nothing here shows a message box.
'
' DblBridgeReceive and DblBridgeDeliver take a Double array of one or two
' dimensions and go through it in memory order: a 2-D array column after
' column (the first index runs fastest), so a block of cells copied from
' Range.Value2 is taken down its first column, then down the next.
'
' A procedure for the callback operations must be a Function in a standard
' module, of the form of the samples below: both parameters ByVal (VBA's
' default, ByRef, would take the library's numbers for addresses and bring
' Office down without a VBA error), the address As LongPtr (As Long before
' VBA7), the count As Long, the result As Long. Best Private (Excel offers
' a Public Function to worksheet formulas). It reads and writes the
' library's buffer with DblBridgeReadBuffer and DblBridgeWriteBuffer, must
' handle every error itself (an error cannot travel back through the
' library) and must not keep the buffer's address: the buffer is freed when
' it returns. In 64-bit Office keep it in the module that calls
' DblBridgeTriggerWrite or DblBridgeTriggerRead, or run any procedure of its
' module first: VBA sets a module up on its first use, and a call from
' native code into a module not yet set up has been reported to crash
' Office. Stopped inside it in the editor, go on with F5 or step with F8:
' Reset, End (Ctrl+Break's or an error's), DoEvents that lets the user
' close the file or run another macro, or closing the file from inside it
' would tear down VBA's frames while the library waits.
'
' Nothing public here can bring Office down from a worksheet cell or from a
' file without macros: the module is Option Private Module, so its names
' are hidden from other projects, from worksheet formulas and from the Macro
' dialog; the samples are Private (AddressOf reaches them within this
' module); the loader and the wrappers that take a procedure's address run
' only when Application.Caller says VBA code called them, or a shape of a
' file that has macros of its own and names a macro of that file (a file
' whose macros are disabled cannot run one), or any shape of the project's
' own file, or where there is no Caller; and the trigger wrappers call
' only an address in executable memory.
'
' DblBridgeLoad takes a full path only (C:\... or \\server\share\...),
' resolved once, and loads exactly the file it looked at; the wrappers run
' only on the module that this project loaded. After a Reset or End, VBA
' forgets that: DblBridgeLoad, called again, judges the loaded module again.
' Office for Mac is refused with an error of its own before any call into
' Windows.
'
' Every name that this module declares is a compound (elementCount,
' bufferAddress) or a constant in capitals: the editor gives a name one
' spelling throughout a project, and a plain word such as source, target
' or values declared here would re-case Err.Source, an event's Target or a
' chart's .Values in the project's other modules.
Option Explicit
Option Private Module

' What each error means; its Description says it for the case at hand.
Public Enum DblBridgeError
    ' No folder given, or no dblbridge.dll in its subfolder for this Office.
    dblBridgeFileMissing = vbObjectError + 513
    ' The file is not a module for this Office's bitness, or is damaged.
    dblBridgeWrongBitness = vbObjectError + 514
    ' Windows refused to load it.
    dblBridgeLoadFailed = vbObjectError + 515
    ' No dblbridge.dll is loaded in Office: DblBridgeLoad comes first.
    dblBridgeNotLoaded = vbObjectError + 516
    ' The count is larger than the array's number of elements.
    dblBridgeCountTooLarge = vbObjectError + 517
    ' The procedure address is 0.
    dblBridgeNoProcedure = vbObjectError + 518
    ' The array has three or more dimensions.
    dblBridgeTooManyDimensions = vbObjectError + 519
    ' The buffer address given to DblBridgeReadBuffer or DblBridgeWriteBuffer is 0.
    dblBridgeNoBuffer = vbObjectError + 520
    ' The folder given to DblBridgeLoad is a web address (http:// or https://).
    dblBridgeWebFolder = vbObjectError + 521
    ' The file is there, but a module that it needs is not (Windows error 126).
    dblBridgeDependencyMissing = vbObjectError + 522
    ' DblBridgeLoad, or a wrapper that takes a procedure's address, was called
    ' from a worksheet formula, or from a caller that is not VBA code.
    dblBridgeCalledFromCell = vbObjectError + 523
    ' Another project of this Office loaded a different dblbridge.dll.
    dblBridgeOtherModuleLoaded = vbObjectError + 524
    ' The path of dblbridge.dll is too long for Windows to load it.
    dblBridgePathTooLong = vbObjectError + 525
    ' The folder given to DblBridgeLoad is not a full path (C:\... or \\server\share\...).
    dblBridgeNotFullPath = vbObjectError + 526
    ' A dblbridge.dll could not be read to compare it with the one loaded.
    dblBridgeFileUnreadable = vbObjectError + 527
    ' A shape or button of a file without macros of its own called a procedure
    ' that loads a module or takes a procedure's address, or a shape of a file
    ' that is not the project's own named one of this module's procedures.
    dblBridgeCalledFromFileWithoutMacros = vbObjectError + 528
    ' The procedure address is not in committed executable memory.
    dblBridgeNotExecutable = vbObjectError + 529
    ' Office for Mac: it cannot load a Windows module.
    dblBridgeMacNotSupported = vbObjectError + 530
    ' A dblbridge.dll is loaded, but not by this project's DblBridgeLoad.
    dblBridgeNotThisProjectsModule = vbObjectError + 531
End Enum

Private Const LIBRARY_FILE As String = "dblbridge.dll"
Private Const DOUBLE_BYTES As Long = 8
Private Const SELF_TEST_COUNT As Long = 1000
Private Const SELF_TEST_ROWS As Long = 100

' Windows error codes that the kernel32 calls leave in Err.LastDllError.
Private Const ERROR_FILE_NOT_FOUND As Long = 2
Private Const ERROR_PATH_NOT_FOUND As Long = 3
Private Const ERROR_HANDLE_EOF As Long = 38
Private Const ERROR_FILE_TOO_LARGE As Long = 223
Private Const ERROR_MOD_NOT_FOUND As Long = 126
Private Const ERROR_BAD_EXE_FORMAT As Long = 193
Private Const ERROR_FILENAME_EXCED_RANGE As Long = 206
Private Const ERROR_ACCESS_DISABLED_BY_POLICY As Long = 1260
Private Const ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION As Long = 4551

' The loader's limit for a path, its terminating null included: a path of
' MAX_PATH characters or more is not loaded where long paths are off.
Private Const MAX_PATH As Long = 260
' The longest path that GetModuleFileNameW can give back.
Private Const LONGEST_PATH As Long = 32768

' What GetFileAttributesW returns for a path that it cannot look at, and
' its bit for a folder.
Private Const INVALID_FILE_ATTRIBUTES As Long = -1
Private Const FILE_ATTRIBUTE_DIRECTORY As Long = &H10

' CreateFileW, to read a file's bytes while the loader may have it mapped
' and a sync client or an editor may have it open for writing.
Private Const GENERIC_READ As Long = &H80000000
Private Const FILE_SHARE_READ As Long = &H1
Private Const FILE_SHARE_WRITE As Long = &H2
Private Const FILE_SHARE_DELETE As Long = &H4
Private Const OPEN_EXISTING As Long = 3
Private Const INVALID_HANDLE_VALUE As Long = -1

' SetThreadErrorMode: no "insert a disk" or "bad image" dialog while
' LoadLibraryW looks at the file.
Private Const SEM_FAILCRITICALERRORS As Long = &H1
Private Const SEM_NOOPENFILEERRORBOX As Long = &H8000&

' FormatMessageW: the system's words for a Windows error.
Private Const FORMAT_MESSAGE_IGNORE_INSERTS As Long = &H200
Private Const FORMAT_MESSAGE_FROM_SYSTEM As Long = &H1000
Private Const MESSAGE_CHARS As Long = 1024

' VirtualQuery: committed memory, its protection without the modifier bits,
' the protections that allow execution, and the guard-page bit.
Private Const MEM_COMMIT As Long = &H1000
Private Const PAGE_PROTECTION_BITS As Long = &HFF
Private Const PAGE_EXECUTE As Long = &H10
Private Const PAGE_EXECUTE_READ As Long = &H20
Private Const PAGE_EXECUTE_READWRITE As Long = &H40
Private Const PAGE_EXECUTE_WRITECOPY As Long = &H80
Private Const PAGE_GUARD As Long = &H100

' What GetFileInformationByHandle gives: the volume's serial number and the
' file's index on it name one file, whatever path leads to it.
Private Type FILE_IDENTITY_INFO
    fileAttributes As Long
    creationLow As Long
    creationHigh As Long
    accessLow As Long
    accessHigh As Long
    writeLow As Long
    writeHigh As Long
    volumeSerial As Long
    sizeHigh As Long
    sizeLow As Long
    linkCount As Long
    indexHigh As Long
    indexLow As Long
End Type

' What VirtualQuery gives for the region that holds an address: the
' MEMORY_BASIC_INFORMATION of 64-bit Windows (48 bytes, padding written
' out), and of 32-bit Windows (28 bytes).
#If VBA7 Then
#If Win64 Then
Private Type MEMORY_REGION_INFO
    regionBase As LongPtr
    allocationBase As LongPtr
    allocationProtect As Long
    partitionPadding As Long
    regionSize As LongPtr
    regionState As Long
    regionProtect As Long
    regionKind As Long
    tailPadding As Long
End Type
#Else
Private Type MEMORY_REGION_INFO
    regionBase As LongPtr
    allocationBase As LongPtr
    allocationProtect As Long
    regionSize As LongPtr
    regionState As Long
    regionProtect As Long
    regionKind As Long
End Type
#End If
#Else
Private Type MEMORY_REGION_INFO
    regionBase As Long
    allocationBase As Long
    allocationProtect As Long
    regionSize As Long
    regionState As Long
    regionProtect As Long
    regionKind As Long
End Type
#End If

' VBA's error 438, "Object doesn't support this property or method": what
' asking for Application.Caller gives in a host that has none.
Private Const VBA_NO_SUCH_MEMBER As Long = 438

' The Public procedures of this module, which a shape's macro text can name
' (Option Private Module hides them from the Macro dialog, not from OnAction).
Private Const MODULE_PROCEDURES As String = "DblBridgeLoad DblBridgeUnload DblBridgeReceive " & _
    "DblBridgeDeliver DblBridgeTriggerWrite DblBridgeTriggerRead DblBridgeReadBuffer " & _
    "DblBridgeWriteBuffer DblBridgeSelfTest"

' Shape.Type of a group and of a chart (Office's MsoShapeType).
Private Const MSO_CHART As Long = 3
Private Const MSO_GROUP As Long = 6

' The four operations. Lib names the module by file name only: Windows
' binds it to the dblbridge.dll that DblBridgeLoad loaded by full path.
' Export names are case-sensitive, and the editor gives an identifier one
' spelling throughout a project, so every Declare names its export in an
' Alias string, which no re-casing reaches, under a name of this module's own.
#If VBA7 Then
    Private Declare PtrSafe Function NativeReceive Lib "dblbridge.dll" Alias "receiveVBA" _
        (ByRef firstElement As Double, ByVal elementCount As Long) As Long
    Private Declare PtrSafe Function NativeDeliver Lib "dblbridge.dll" Alias "deliverVBA" _
        (ByRef firstElement As Double, ByVal elementLimit As Long) As Long
    Private Declare PtrSafe Function NativeTriggerWrite Lib "dblbridge.dll" Alias "trigger_writeVBA" _
        (ByVal procAddress As LongPtr, ByVal elementCount As Long) As Long
    Private Declare PtrSafe Function NativeTriggerRead Lib "dblbridge.dll" Alias "trigger_readVBA" _
        (ByVal procAddress As LongPtr, ByVal elementCount As Long) As Long

    Private Declare PtrSafe Function KernelLoadLibrary Lib "kernel32" Alias "LoadLibraryW" _
        (ByVal pathText As LongPtr) As LongPtr
    Private Declare PtrSafe Function KernelFreeLibrary Lib "kernel32" Alias "FreeLibrary" _
        (ByVal moduleHandle As LongPtr) As Long
    Private Declare PtrSafe Function KernelModuleHandle Lib "kernel32" Alias "GetModuleHandleW" _
        (ByVal nameText As LongPtr) As LongPtr
    Private Declare PtrSafe Function KernelModuleFileName Lib "kernel32" Alias "GetModuleFileNameW" _
        (ByVal moduleHandle As LongPtr, ByVal pathBuffer As LongPtr, ByVal bufferChars As Long) As Long
    Private Declare PtrSafe Function KernelFileAttributes Lib "kernel32" Alias "GetFileAttributesW" _
        (ByVal pathText As LongPtr) As Long
    Private Declare PtrSafe Function KernelCreateFile Lib "kernel32" Alias "CreateFileW" _
        (ByVal pathText As LongPtr, ByVal accessWanted As Long, ByVal shareMode As Long, _
        ByVal securityInfo As LongPtr, ByVal openMode As Long, ByVal flagBits As Long, _
        ByVal templateHandle As LongPtr) As LongPtr
    Private Declare PtrSafe Function KernelFileInformation Lib "kernel32" Alias "GetFileInformationByHandle" _
        (ByVal fileHandle As LongPtr, ByRef fileInfo As FILE_IDENTITY_INFO) As Long
    Private Declare PtrSafe Function KernelFullPathName Lib "kernel32" Alias "GetFullPathNameW" _
        (ByVal pathText As LongPtr, ByVal bufferChars As Long, ByVal pathBuffer As LongPtr, _
        ByVal namePart As LongPtr) As Long
    Private Declare PtrSafe Function KernelSetThreadErrorMode Lib "kernel32" Alias "SetThreadErrorMode" _
        (ByVal newMode As Long, ByRef previousMode As Long) As Long
    Private Declare PtrSafe Function KernelFormatMessage Lib "kernel32" Alias "FormatMessageW" _
        (ByVal flagBits As Long, ByVal sourceAddress As LongPtr, ByVal messageNumber As Long, _
        ByVal languageNumber As Long, ByVal messageBuffer As LongPtr, ByVal bufferChars As Long, _
        ByVal insertValues As LongPtr) As Long
    Private Declare PtrSafe Function KernelVirtualQuery Lib "kernel32" Alias "VirtualQuery" _
        (ByVal memoryAddress As LongPtr, ByRef regionInfo As MEMORY_REGION_INFO, _
        ByVal infoBytes As LongPtr) As LongPtr
    Private Declare PtrSafe Function KernelReadFile Lib "kernel32" Alias "ReadFile" _
        (ByVal fileHandle As LongPtr, ByRef firstByte As Byte, ByVal bytesWanted As Long, _
        ByRef bytesDone As Long, ByVal overlappedInfo As LongPtr) As Long
    Private Declare PtrSafe Function KernelCloseHandle Lib "kernel32" Alias "CloseHandle" _
        (ByVal objectHandle As LongPtr) As Long
    Private Declare PtrSafe Sub CopyMemory Lib "kernel32" Alias "RtlMoveMemory" _
        (ByRef copyTo As Any, ByRef copyFrom As Any, ByVal bytesToCopy As LongPtr)
#Else
    Private Declare Function NativeReceive Lib "dblbridge.dll" Alias "receiveVBA" _
        (ByRef firstElement As Double, ByVal elementCount As Long) As Long
    Private Declare Function NativeDeliver Lib "dblbridge.dll" Alias "deliverVBA" _
        (ByRef firstElement As Double, ByVal elementLimit As Long) As Long
    Private Declare Function NativeTriggerWrite Lib "dblbridge.dll" Alias "trigger_writeVBA" _
        (ByVal procAddress As Long, ByVal elementCount As Long) As Long
    Private Declare Function NativeTriggerRead Lib "dblbridge.dll" Alias "trigger_readVBA" _
        (ByVal procAddress As Long, ByVal elementCount As Long) As Long

    Private Declare Function KernelLoadLibrary Lib "kernel32" Alias "LoadLibraryW" _
        (ByVal pathText As Long) As Long
    Private Declare Function KernelFreeLibrary Lib "kernel32" Alias "FreeLibrary" _
        (ByVal moduleHandle As Long) As Long
    Private Declare Function KernelModuleHandle Lib "kernel32" Alias "GetModuleHandleW" _
        (ByVal nameText As Long) As Long
    Private Declare Function KernelModuleFileName Lib "kernel32" Alias "GetModuleFileNameW" _
        (ByVal moduleHandle As Long, ByVal pathBuffer As Long, ByVal bufferChars As Long) As Long
    Private Declare Function KernelFileAttributes Lib "kernel32" Alias "GetFileAttributesW" _
        (ByVal pathText As Long) As Long
    Private Declare Function KernelCreateFile Lib "kernel32" Alias "CreateFileW" _
        (ByVal pathText As Long, ByVal accessWanted As Long, ByVal shareMode As Long, _
        ByVal securityInfo As Long, ByVal openMode As Long, ByVal flagBits As Long, _
        ByVal templateHandle As Long) As Long
    Private Declare Function KernelFileInformation Lib "kernel32" Alias "GetFileInformationByHandle" _
        (ByVal fileHandle As Long, ByRef fileInfo As FILE_IDENTITY_INFO) As Long
    Private Declare Function KernelFullPathName Lib "kernel32" Alias "GetFullPathNameW" _
        (ByVal pathText As Long, ByVal bufferChars As Long, ByVal pathBuffer As Long, _
        ByVal namePart As Long) As Long
    Private Declare Function KernelSetThreadErrorMode Lib "kernel32" Alias "SetThreadErrorMode" _
        (ByVal newMode As Long, ByRef previousMode As Long) As Long
    Private Declare Function KernelFormatMessage Lib "kernel32" Alias "FormatMessageW" _
        (ByVal flagBits As Long, ByVal sourceAddress As Long, ByVal messageNumber As Long, _
        ByVal languageNumber As Long, ByVal messageBuffer As Long, ByVal bufferChars As Long, _
        ByVal insertValues As Long) As Long
    Private Declare Function KernelVirtualQuery Lib "kernel32" Alias "VirtualQuery" _
        (ByVal memoryAddress As Long, ByRef regionInfo As MEMORY_REGION_INFO, _
        ByVal infoBytes As Long) As Long
    Private Declare Function KernelReadFile Lib "kernel32" Alias "ReadFile" _
        (ByVal fileHandle As Long, ByRef firstByte As Byte, ByVal bytesWanted As Long, _
        ByRef bytesDone As Long, ByVal overlappedInfo As Long) As Long
    Private Declare Function KernelCloseHandle Lib "kernel32" Alias "CloseHandle" _
        (ByVal objectHandle As Long) As Long
    Private Declare Sub CopyMemory Lib "kernel32" Alias "RtlMoveMemory" _
        (ByRef copyTo As Any, ByRef copyFrom As Any, ByVal bytesToCopy As Long)
#End If

' The reference that DblBridgeLoad holds, and the file it came from.
#If VBA7 Then
    Private mModule As LongPtr
#Else
    Private mModule As Long
#End If
Private mModulePath As String

' Loads dblbridge.dll by full path from the x86 (32-bit Office) or x64
' (64-bit Office) subfolder of libraryFolder, so that the Declares above
' bind to it, and returns the full path of the module they use.
' libraryFolder is a full local or network path (C:\..., \\server\share\...);
' forward slashes count as backslashes. It is resolved once, with
' GetFullPathNameW, and only that path is looked at and loaded. When a
' dblbridge.dll is loaded already (by another project of this Office, or by
' this one), the Declares of every project use that one: if it is the same
' file (the file system's identity of the file) or a file with the same
' bytes, this takes a reference on it and returns its path; otherwise it
' raises dblBridgeOtherModuleLoaded naming both files and who loaded the
' first. Raises dblBridgeFileMissing, dblBridgeNotFullPath,
' dblBridgePathTooLong, dblBridgeWebFolder, dblBridgeFileUnreadable,
' dblBridgeWrongBitness, dblBridgeDependencyMissing or dblBridgeLoadFailed
' with a Description that says what is wrong, instead of the bare error 48
' or 53 of the first call. Calling it again with the same folder is
' harmless. Runs from VBA code only: from a worksheet formula, a shape of a
' file without macros, or a shape of another file that names this module's
' procedures itself, it raises an error and loads nothing.
Public Function DblBridgeLoad(ByVal libraryFolder As String) As String
#If VBA7 Then
    Dim newModule As LongPtr
    Dim loadedModule As LongPtr
#Else
    Dim newModule As Long
    Dim loadedModule As Long
#End If
    Dim givenFolder As String
    Dim modulePath As String
    Dim loadedPath As String
    Dim fileAttributes As Long
    Dim filePresent As Boolean
    Dim windowsError As Long
    Dim libraryName As String

    RefuseWorksheetCall "DblBridgeLoad"
    RefuseMac "DblBridgeLoad"
    givenFolder = libraryFolder
    libraryFolder = Replace$(libraryFolder, "/", "\")
    If Len(libraryFolder) = 0 Then
        Err.Raise dblBridgeFileMissing, "DblBridgeLoad", _
            "DblBridgeLoad needs the folder that holds the x86 and x64 subfolders."
    End If
    ' ThisWorkbook.Path of a workbook in a OneDrive or SharePoint folder is
    ' such an address; Windows loads nothing from one.
    If LCase$(Left$(libraryFolder, 7)) = "http:\\" Or LCase$(Left$(libraryFolder, 8)) = "https:\\" Then
        Err.Raise dblBridgeWebFolder, "DblBridgeLoad", _
            givenFolder & " is a web address, not a folder: Windows loads a module only from a " & _
            "local or network path such as C:\Tools\dblbridge or \\server\share\dblbridge. " & _
            "A workbook in a OneDrive or SharePoint folder reports such an address as its Path; " & _
            "pass the local folder instead, as File Explorer shows it in its address bar " & _
            "(under C:\Users\<you>\OneDrive...), or keep the modules in a local folder."
    End If
    ' A relative folder would be resolved against a current directory that
    ' Office, a dialog or another macro may change, and LoadLibraryW would
    ' search Office's own folders for it first.
    If Not IsFullPath(libraryFolder) Then RaiseNotFullPath givenFolder
    If Right$(libraryFolder, 1) <> "\" Then libraryFolder = libraryFolder & "\"
    modulePath = ResolvedPath(libraryFolder & SubfolderName() & "\" & LIBRARY_FILE)

    ' The wide-character call sees the path as it is named, whatever code
    ' page its characters belong to. When it cannot tell (no right to look
    ' into the folder, say), LoadLibraryW decides.
    fileAttributes = KernelFileAttributes(StrPtr(modulePath))
    If fileAttributes = INVALID_FILE_ATTRIBUTES Then
        windowsError = Err.LastDllError
        Select Case windowsError
        Case ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE
            RaiseNotFound modulePath
        End Select
    ElseIf (fileAttributes And FILE_ATTRIBUTE_DIRECTORY) = 0 Then
        filePresent = True
    End If

    ' The Declares of every project in this Office bind to the first module
    ' called dblbridge.dll in the process. When one is loaded, this project
    ' can use only that: the same file, or one with the same bytes, is taken
    ' as it is; a different one is refused, unloaded nothing.
    libraryName = LIBRARY_FILE
    loadedModule = KernelModuleHandle(StrPtr(libraryName))
    If loadedModule <> 0 Then
        loadedPath = ModuleFilePath(loadedModule)
        If Not SameFile(modulePath, loadedPath) Then RaiseOtherModule modulePath, loadedPath, (loadedModule = mModule)
        modulePath = loadedPath
    End If

    newModule = LoadWithoutDialogs(modulePath, windowsError)
    If newModule = 0 Then
        Select Case windowsError
        Case ERROR_BAD_EXE_FORMAT
            Err.Raise dblBridgeWrongBitness, "DblBridgeLoad", _
                modulePath & " is not a module for " & BitnessText() & " Office (Windows error 193, " & _
                "ERROR_BAD_EXE_FORMAT): it is the other bitness or damaged. Put the 32-bit " & _
                "dblbridge.dll in x86 and the 64-bit one in x64."
        Case ERROR_MOD_NOT_FOUND
            If Not filePresent Then RaiseNotFound modulePath
            Err.Raise dblBridgeDependencyMissing, "DblBridgeLoad", _
                modulePath & " is there, but Windows could not load a module that it needs (Windows " & _
                "error 126, ERROR_MOD_NOT_FOUND). dblbridge.dll needs only msvcrt.dll, which " & _
                "every Windows has, so this file is probably not the distribution's: run " & _
                "dblbridge-check.exe from its folder in a Command Prompt to see what it imports."
        Case ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE
            RaiseNotFound modulePath
        Case ERROR_ACCESS_DISABLED_BY_POLICY, ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION
            Err.Raise dblBridgeLoadFailed, "DblBridgeLoad", _
                "Windows could not load " & modulePath & " (" & WindowsErrorText(windowsError) & "): a " & _
                "policy of this computer, such as AppLocker, Smart App Control or App Control " & _
                "for Business, does not allow the module. Ask whoever manages the computer."
        Case Else
            Err.Raise dblBridgeLoadFailed, "DblBridgeLoad", _
                "Windows could not load " & modulePath & " (" & WindowsErrorText(windowsError) & ")."
        End Select
    End If

    ' Nothing else should have loaded a dblbridge.dll in between; if one
    ' did, the Declares would never reach this one.
    loadedModule = KernelModuleHandle(StrPtr(libraryName))
    If loadedModule <> newModule Then
        KernelFreeLibrary newModule
        RaiseOtherModule modulePath, ModuleFilePath(loadedModule), False
    End If

    ' Loading the same file again returns the same module: keep one reference.
    If mModule <> 0 Then KernelFreeLibrary mModule
    mModule = newModule
    mModulePath = modulePath
    DblBridgeLoad = modulePath
End Function

' Gives up the reference that DblBridgeLoad took. Once a Declare has been
' called, VBA holds the module too, so it may stay in memory until Office
' closes; loading a newer file under the same name needs a restart of Office.
Public Sub DblBridgeUnload()
    If mModule <> 0 Then
        KernelFreeLibrary mModule
        mModule = 0
        mModulePath = vbNullString
    End If
End Sub

' receiveVBA over the first elementCount elements of sourceArray: their
' sum, added in index order, truncated toward zero to 32 bits. sourceArray
' has one or two dimensions and is read in memory order, a 2-D array
' column after column; it is never written.
Public Function DblBridgeReceive(ByRef sourceArray() As Double, ByVal elementCount As Long) As Long
    Dim dimensionCount As Long
    Dim unusedElement As Double

    EnsureLoaded "DblBridgeReceive"
    dimensionCount = CheckedDimensions(sourceArray, "DblBridgeReceive")
    If elementCount <= 0 Then
        DblBridgeReceive = NativeReceive(unusedElement, elementCount)
    Else
        CheckCount sourceArray, dimensionCount, elementCount, "DblBridgeReceive"
        If dimensionCount = 1 Then
            DblBridgeReceive = NativeReceive(sourceArray(LBound(sourceArray)), elementCount)
        Else
            DblBridgeReceive = NativeReceive( _
                sourceArray(LBound(sourceArray, 1), LBound(sourceArray, 2)), elementCount)
        End If
    End If
End Function

' deliverVBA into targetArray: writes 1/1, 1/2, ... into the first
' min(elementLimit, 1000) elements and returns how many it wrote.
' targetArray has one or two dimensions and is written in memory order, a
' 2-D array column after column.
Public Function DblBridgeDeliver(ByRef targetArray() As Double, ByVal elementLimit As Long) As Long
    Dim dimensionCount As Long
    Dim unusedElement As Double

    EnsureLoaded "DblBridgeDeliver"
    dimensionCount = CheckedDimensions(targetArray, "DblBridgeDeliver")
    If elementLimit <= 0 Then
        DblBridgeDeliver = NativeDeliver(unusedElement, elementLimit)
    Else
        CheckCount targetArray, dimensionCount, elementLimit, "DblBridgeDeliver"
        If dimensionCount = 1 Then
            DblBridgeDeliver = NativeDeliver(targetArray(LBound(targetArray)), elementLimit)
        Else
            DblBridgeDeliver = NativeDeliver( _
                targetArray(LBound(targetArray, 1), LBound(targetArray, 2)), elementLimit)
        End If
    End If
End Function

' trigger_writeVBA: calls the procedure at procAddress once with a buffer
' of elementCount elements holding 1/1, 1/2, ... and returns what it
' returned. Pass AddressOf YourFunction. Runs from VBA code only: from a
' worksheet formula it raises dblBridgeCalledFromCell and calls nothing. An
' address outside committed executable memory raises dblBridgeNotExecutable
' instead of bringing Office down.
#If VBA7 Then
Public Function DblBridgeTriggerWrite(ByVal procAddress As LongPtr, ByVal elementCount As Long) As Long
#Else
Public Function DblBridgeTriggerWrite(ByVal procAddress As Long, ByVal elementCount As Long) As Long
#End If
    RefuseWorksheetCall "DblBridgeTriggerWrite"
    EnsureLoaded "DblBridgeTriggerWrite"
    If procAddress = 0 Then RaiseNoProcedure "DblBridgeTriggerWrite"
    RefuseNotExecutable procAddress, "DblBridgeTriggerWrite"
    DblBridgeTriggerWrite = NativeTriggerWrite(procAddress, elementCount)
End Function

' trigger_readVBA: calls the procedure at procAddress once with a
' zero-filled buffer of elementCount elements and returns the sum of what
' it left there, added in index order and truncated to 32 bits. Pass
' AddressOf YourFunction. Runs from VBA code only, as DblBridgeTriggerWrite
' does.
#If VBA7 Then
Public Function DblBridgeTriggerRead(ByVal procAddress As LongPtr, ByVal elementCount As Long) As Long
#Else
Public Function DblBridgeTriggerRead(ByVal procAddress As Long, ByVal elementCount As Long) As Long
#End If
    RefuseWorksheetCall "DblBridgeTriggerRead"
    EnsureLoaded "DblBridgeTriggerRead"
    If procAddress = 0 Then RaiseNoProcedure "DblBridgeTriggerRead"
    RefuseNotExecutable procAddress, "DblBridgeTriggerRead"
    DblBridgeTriggerRead = NativeTriggerRead(procAddress, elementCount)
End Function

' For a procedure of the callback operations, in any module: copies the
' first elementCount elements of the library's buffer at bufferAddress
' into targetArray, which has one or two dimensions and at least
' elementCount elements, in memory order. Raises a DblBridgeError when
' targetArray is too small or has more dimensions, or when bufferAddress is
' 0; the procedure must handle it.
#If VBA7 Then
Public Sub DblBridgeReadBuffer(ByVal bufferAddress As LongPtr, ByVal elementCount As Long, ByRef targetArray() As Double)
#Else
Public Sub DblBridgeReadBuffer(ByVal bufferAddress As Long, ByVal elementCount As Long, ByRef targetArray() As Double)
#End If
    Dim dimensionCount As Long

    RefuseMac "DblBridgeReadBuffer"
    dimensionCount = CheckedDimensions(targetArray, "DblBridgeReadBuffer")
    If elementCount <= 0 Then Exit Sub
    If bufferAddress = 0 Then RaiseNoBuffer "DblBridgeReadBuffer"
    CheckCount targetArray, dimensionCount, elementCount, "DblBridgeReadBuffer"
    If dimensionCount = 1 Then
        CopyMemory targetArray(LBound(targetArray)), ByVal bufferAddress, ByteCount(elementCount)
    Else
        CopyMemory targetArray(LBound(targetArray, 1), LBound(targetArray, 2)), ByVal bufferAddress, _
            ByteCount(elementCount)
    End If
End Sub

' The other way: copies the first elementCount elements of sourceArray, in
' memory order, into the library's buffer at bufferAddress. Same rules as
' DblBridgeReadBuffer; sourceArray is only read.
#If VBA7 Then
Public Sub DblBridgeWriteBuffer(ByVal bufferAddress As LongPtr, ByVal elementCount As Long, ByRef sourceArray() As Double)
#Else
Public Sub DblBridgeWriteBuffer(ByVal bufferAddress As Long, ByVal elementCount As Long, ByRef sourceArray() As Double)
#End If
    Dim dimensionCount As Long

    RefuseMac "DblBridgeWriteBuffer"
    dimensionCount = CheckedDimensions(sourceArray, "DblBridgeWriteBuffer")
    If elementCount <= 0 Then Exit Sub
    If bufferAddress = 0 Then RaiseNoBuffer "DblBridgeWriteBuffer"
    CheckCount sourceArray, dimensionCount, elementCount, "DblBridgeWriteBuffer"
    If dimensionCount = 1 Then
        CopyMemory ByVal bufferAddress, sourceArray(LBound(sourceArray)), ByteCount(elementCount)
    Else
        CopyMemory ByVal bufferAddress, sourceArray(LBound(sourceArray, 1), LBound(sourceArray, 2)), _
            ByteCount(elementCount)
    End If
End Sub

' Sample procedure for trigger_writeVBA: copies the library's buffer into a
' VBA array and returns how many elements are exactly 1/k (k = 1, 2, ...),
' so over the library's buffer of n reciprocals it returns n; -1 if
' anything fails.
#If VBA7 Then
Private Function SampleReadReciprocals(ByVal bufferAddress As LongPtr, ByVal elementCount As Long) As Long
#Else
Private Function SampleReadReciprocals(ByVal bufferAddress As Long, ByVal elementCount As Long) As Long
#End If
    Dim bufferCopy() As Double
    Dim expectedValue As Double
    Dim exactCount As Long
    Dim elementIndex As Long

    On Error GoTo CheckFailed
    If elementCount <= 0 Then Exit Function
    ReDim bufferCopy(1 To elementCount)
    DblBridgeReadBuffer bufferAddress, elementCount, bufferCopy
    For elementIndex = 1 To elementCount
        ' Stored first, so both sides of the comparison are doubles.
        expectedValue = 1# / elementIndex
        If bufferCopy(elementIndex) = expectedValue Then exactCount = exactCount + 1
    Next elementIndex
    SampleReadReciprocals = exactCount
    Exit Function
CheckFailed:
    SampleReadReciprocals = -1
End Function

' Sample procedure for trigger_readVBA: fills the library's empty buffer
' from a VBA array of reciprocals 1/1, 1/2, ..., whose sum over 1000 of them
' the library reports as 7. Returns how many it wrote (the library ignores
' it); -1 if anything fails.
#If VBA7 Then
Private Function SampleWriteValues(ByVal bufferAddress As LongPtr, ByVal elementCount As Long) As Long
#Else
Private Function SampleWriteValues(ByVal bufferAddress As Long, ByVal elementCount As Long) As Long
#End If
    Dim reciprocalValues() As Double
    Dim elementIndex As Long

    On Error GoTo CheckFailed
    If elementCount <= 0 Then Exit Function
    ReDim reciprocalValues(1 To elementCount)
    For elementIndex = 1 To elementCount
        reciprocalValues(elementIndex) = 1# / elementIndex
    Next elementIndex
    DblBridgeWriteBuffer bufferAddress, elementCount, reciprocalValues
    SampleWriteValues = elementCount
    Exit Function
CheckFailed:
    SampleWriteValues = -1
End Function

' Performs the four transfers, then the two direct ones on a 2-D array,
' and prints each result beside the value it must have in the Immediate
' window, then a verdict. Call DblBridgeLoad first.
Public Sub DblBridgeSelfTest()
    Dim reciprocalValues() As Double
    Dim reciprocalGrid() As Double
    Dim allPassed As Boolean

    On Error GoTo CheckFailed
    EnsureLoaded "DblBridgeSelfTest"
    If Len(mModulePath) = 0 Then
        Debug.Print "dblbridge self-test: " & LIBRARY_FILE
    Else
        Debug.Print "dblbridge self-test: " & mModulePath
    End If

    ReDim reciprocalValues(1 To SELF_TEST_COUNT)
    allPassed = PrintCheck("deliverVBA: 1000 reciprocals into a VBA array", _
        DblBridgeDeliver(reciprocalValues, SELF_TEST_COUNT), SELF_TEST_COUNT)
    allPassed = PrintCheck("receiveVBA: those 1000 back, truncated sum", _
        DblBridgeReceive(reciprocalValues, SELF_TEST_COUNT), 7) And allPassed
    allPassed = PrintCheck("trigger_writeVBA: SampleReadReciprocals counts the exact 1/k", _
        DblBridgeTriggerWrite(AddressOf SampleReadReciprocals, SELF_TEST_COUNT), _
        SELF_TEST_COUNT) And allPassed
    allPassed = PrintCheck("trigger_readVBA: SampleWriteValues writes 1000 reciprocals, sum", _
        DblBridgeTriggerRead(AddressOf SampleWriteValues, SELF_TEST_COUNT), 7) And allPassed

    ReDim reciprocalGrid(1 To SELF_TEST_ROWS, 1 To SELF_TEST_COUNT \ SELF_TEST_ROWS)
    allPassed = PrintCheck("deliverVBA: 1000 into a 100 x 10 array", _
        DblBridgeDeliver(reciprocalGrid, SELF_TEST_COUNT), SELF_TEST_COUNT) And allPassed
    allPassed = PrintCheck("  cells that hold 1/k, k counted column after column", _
        ColumnOrderReciprocals(reciprocalGrid), SELF_TEST_COUNT) And allPassed
    allPassed = PrintCheck("receiveVBA: the 100 x 10 array back, truncated sum", _
        DblBridgeReceive(reciprocalGrid, SELF_TEST_COUNT), 7) And allPassed

    If allPassed Then
        Debug.Print "all transfers gave their expected results"
    Else
        Debug.Print "SOME TRANSFERS WENT WRONG"
    End If
    Exit Sub
CheckFailed:
    Debug.Print "dblbridge self-test stopped: " & Err.Description
    Debug.Print "SELF-TEST NOT COMPLETED"
End Sub

' How many cells of gridValues hold exactly 1/k, where k counts the cells
' in memory order: down the first column, then down the next.
Private Function ColumnOrderReciprocals(ByRef gridValues() As Double) As Long
    Dim columnHeight As Long
    Dim rowIndex As Long
    Dim columnIndex As Long
    Dim expectedValue As Double
    Dim exactCount As Long

    columnHeight = UBound(gridValues, 1) - LBound(gridValues, 1) + 1
    For columnIndex = LBound(gridValues, 2) To UBound(gridValues, 2)
        For rowIndex = LBound(gridValues, 1) To UBound(gridValues, 1)
            expectedValue = 1# / ((columnIndex - LBound(gridValues, 2)) * columnHeight + _
                (rowIndex - LBound(gridValues, 1)) + 1)
            If gridValues(rowIndex, columnIndex) = expectedValue Then exactCount = exactCount + 1
        Next rowIndex
    Next columnIndex
    ColumnOrderReciprocals = exactCount
End Function

' Prints one line of the self-test; True when gotValue is the expected one.
Private Function PrintCheck(ByVal checkLabel As String, ByVal gotValue As Long, _
        ByVal expectedValue As Long) As Boolean
    Dim verdictText As String

    If gotValue = expectedValue Then verdictText = "ok" Else verdictText = "WRONG"
    Debug.Print "  " & Left$(checkLabel & Space$(64), 64) & Right$(Space$(6) & CStr(gotValue), 6) & _
        "   expected " & Right$(Space$(6) & CStr(expectedValue), 6) & "   " & verdictText
    PrintCheck = (gotValue = expectedValue)
End Function

' Raises unless the dblbridge.dll that Windows binds the Declares to is the
' one that this project's DblBridgeLoad accepted, so that a missing
' DblBridgeLoad is reported in words rather than as error 53, and no
' wrapper runs on a module that another project chose.
Private Sub EnsureLoaded(ByVal procName As String)
#If VBA7 Then
    Dim loadedModule As LongPtr
#Else
    Dim loadedModule As Long
#End If
    Dim libraryName As String

    RefuseMac procName
    libraryName = LIBRARY_FILE
    loadedModule = KernelModuleHandle(StrPtr(libraryName))
    If loadedModule = 0 Then
        Err.Raise dblBridgeNotLoaded, procName, _
            "dblbridge.dll is not loaded: call DblBridgeLoad with the folder that holds the " & _
            "x86 and x64 subfolders first."
    End If
    If mModule = 0 Or loadedModule <> mModule Then
        Err.Raise dblBridgeNotThisProjectsModule, procName, _
            ModuleFilePath(loadedModule) & " is loaded in this Office, but this project's " & _
            "DblBridgeLoad has not accepted it: another project loaded it, or VBA forgot this " & _
            "project's load in a Reset or End. Call DblBridgeLoad with this project's folder " & _
            "first; it takes the loaded module only when it is the same file."
    End If
End Sub

' Office for Mac has VBA but cannot load a Windows module: say so before
' the first kernel32 call would fail with error 53.
Private Sub RefuseMac(ByVal procName As String)
#If Mac Then
    Err.Raise dblBridgeMacNotSupported, procName, _
        "dblbridge runs in Office for Windows only: Office for Mac cannot load dblbridge.dll, " & _
        "a Windows module."
#End If
End Sub

' Excel offers every Public Function of a standard module as a worksheet
' function; Option Private Module hides this module's from other files'
' formulas, but Application.Run and a shape's OnAction text can still name
' them, with arguments, from any open file. So the caller must be one that
' only VBA code has. Excel's Application.Caller is an error value (#REF!)
' for code started from the editor, the Macro dialog, an event, a UserForm,
' OnTime or Application.Run, the name of a shape or button (or of the
' document for Auto_Open) as a String, an array for an old menu, a Range for
' a formula, and who knows what for callers Excel adds. A String goes on
' only while the active file may run macros of its own (a file without
' macros can hold a shape that names one of this project's procedures), and
' never for a shape of another file whose macro text names this module
' itself (a file whose macros Office disabled still has a VBA project); a
' Range, an array, any other type, and every error but 438, which hosts
' without a Caller (Word, Access, PowerPoint, Outlook) give, are refused.
' Application is late-bound, so that the module compiles in those hosts too.
Private Sub RefuseWorksheetCall(ByVal procName As String)
    Dim hostApplication As Object
    Dim callerKind As String
    Dim lookupError As Long

    On Error Resume Next
    Set hostApplication = Application
    callerKind = TypeName(hostApplication.Caller)
    lookupError = Err.Number
    On Error GoTo 0

    Select Case lookupError
    Case 0
        Select Case callerKind
        Case "Error"
            Exit Sub
        Case "String"
            RefuseShapeNamingModule hostApplication, procName
            If ActiveFileRunsMacros(hostApplication) Then Exit Sub
            Err.Raise dblBridgeCalledFromFileWithoutMacros, procName, _
                procName & " runs from VBA code only. A shape or button of a file without macros " & _
                "of its own named it: such a file cannot choose what this project loads or calls. " & _
                "Call it from a macro of your own file, an event or Workbook_Open."
        End Select
    Case VBA_NO_SUCH_MEMBER
        Exit Sub
    End Select
    Err.Raise dblBridgeCalledFromCell, procName, _
        procName & " runs from VBA code only, not from a formula in a worksheet cell, nor from " & _
        "a worksheet function of your own (" & CallerText(callerKind, lookupError) & "). " & _
        "Call it from a macro, an event or Workbook_Open."
End Sub

' A file whose macros Office disabled (or whose project is empty) still
' reports a VBA project, and its shapes can still run a macro of another,
' enabled project by naming it; a macro of its own cannot run. So a shape
' of any file but this project's own whose macro text names one of this
' module's procedures raises: only the project's own file may name them.
' The whole text counts, arguments included, and every shape of the active
' sheet that bears the caller's name is read, the items of its groups and
' the shapes inside its charts too, since two shapes may share a name. When
' the active workbook is not known, or no shape of that name can be read
' (Auto_Open gives the document's name; a sheet without shapes; any error),
' this raises nothing and ActiveFileRunsMacros decides.
Private Sub RefuseShapeNamingModule(ByVal hostApplication As Object, ByVal procName As String)
    Dim shapeName As String
    Dim activeFile As Object
    Dim ownFile As Boolean
    Dim sheetShapes As Object
    Dim namedProcedure As String

    ' Resume Next throughout: each answer is read into a variable and its
    ' error checked before anything depends on it; no condition reads Excel.
    On Error Resume Next
    shapeName = hostApplication.Caller
    If Err.Number <> 0 Then Exit Sub
    Set activeFile = hostApplication.ActiveWorkbook
    If Err.Number <> 0 Then Exit Sub
    If activeFile Is Nothing Then Exit Sub
    ownFile = activeFile Is hostApplication.ThisWorkbook
    If Err.Number <> 0 Then Exit Sub
    If ownFile Then Exit Sub
    Set sheetShapes = hostApplication.ActiveSheet.Shapes
    If Err.Number <> 0 Then Exit Sub
    If sheetShapes Is Nothing Then Exit Sub
    namedProcedure = ShapeTextNamingModule(sheetShapes, shapeName, 1)
    On Error GoTo 0

    If Len(namedProcedure) > 0 Then
        Err.Raise dblBridgeCalledFromFileWithoutMacros, procName, _
            procName & " runs from VBA code only. The shape or button """ & shapeName & _
            """ of a file that is not this project's own names " & namedProcedure & _
            " in its macro: a file whose macros Office disabled can still do that, so only " & _
            "the project's own file may. Call it from a macro of your own file, an event or " & _
            "Workbook_Open."
    End If
End Sub

' The first of this module's procedures that the macro text of a shape in
' someShapes called shapeName (in any case) names; with groupDepth 1 the
' items of each group in someShapes (GroupItems, nested groups flattened)
' and the shapes drawn inside each chart (Chart.Shapes) are read too. ""
' when none does, or none can be read.
Private Function ShapeTextNamingModule(ByVal someShapes As Object, ByVal shapeName As String, _
        ByVal groupDepth As Long) As String
    Dim shapeCount As Long
    Dim shapeIndex As Long
    Dim someShape As Object
    Dim candidateName As String
    Dim actionText As String
    Dim shapeKind As Long
    Dim innerShapes As Object
    Dim namedProcedure As String

    ' Resume Next throughout, each answer's error checked as above.
    On Error Resume Next
    shapeCount = someShapes.Count
    If Err.Number <> 0 Then Exit Function
    For shapeIndex = 1 To shapeCount
        Set someShape = Nothing
        Set innerShapes = Nothing
        shapeKind = 0
        candidateName = vbNullString
        actionText = vbNullString
        Err.Clear
        Set someShape = someShapes.Item(shapeIndex)
        If Err.Number = 0 Then candidateName = someShape.Name
        If Err.Number = 0 Then
            If StrComp(candidateName, shapeName, vbTextCompare) = 0 Then
                actionText = someShape.OnAction
                If Err.Number = 0 Then namedProcedure = ModuleProcedureIn(actionText)
            End If
        End If
        If Len(namedProcedure) = 0 And groupDepth > 0 Then
            Err.Clear
            If Not someShape Is Nothing Then shapeKind = someShape.Type
            If Err.Number = 0 Then
                Select Case shapeKind
                Case MSO_GROUP
                    Set innerShapes = someShape.GroupItems
                Case MSO_CHART
                    Set innerShapes = someShape.Chart.Shapes
                End Select
            End If
            If Err.Number = 0 And Not innerShapes Is Nothing Then
                namedProcedure = ShapeTextNamingModule(innerShapes, shapeName, groupDepth - 1)
            End If
        End If
        If Len(namedProcedure) > 0 Then Exit For
    Next shapeIndex
    ShapeTextNamingModule = namedProcedure
End Function

' The first of this module's Public procedures that actionText names as a
' whole word, in any case, wherever it stands (after 'Book.xlsm'! or
' Module., inside quotes, in an argument); "" when it names none.
Private Function ModuleProcedureIn(ByVal actionText As String) As String
    Dim procedureNames() As String
    Dim nameIndex As Long
    Dim foundAt As Long
    Dim nameLength As Long
    Dim wordBefore As Boolean
    Dim wordAfter As Boolean

    procedureNames = Split(MODULE_PROCEDURES, " ")
    For nameIndex = LBound(procedureNames, 1) To UBound(procedureNames, 1)
        nameLength = Len(procedureNames(nameIndex))
        foundAt = InStr(1, actionText, procedureNames(nameIndex), vbTextCompare)
        Do While foundAt > 0
            wordBefore = False
            wordAfter = False
            If foundAt > 1 Then wordBefore = IsNameCharacter(Mid$(actionText, foundAt - 1, 1))
            If foundAt + nameLength <= Len(actionText) Then
                wordAfter = IsNameCharacter(Mid$(actionText, foundAt + nameLength, 1))
            End If
            If Not wordBefore And Not wordAfter Then
                ModuleProcedureIn = procedureNames(nameIndex)
                Exit Function
            End If
            foundAt = InStr(foundAt + 1, actionText, procedureNames(nameIndex), vbTextCompare)
        Loop
    Next nameIndex
End Function

' Whether oneCharacter continues a name: an ASCII letter, digit or
' underscore. Anything else, letters beyond ASCII included, ends one, so
' that no neighbour hides a name of this module from ModuleProcedureIn.
Private Function IsNameCharacter(ByVal oneCharacter As String) As Boolean
    IsNameCharacter = oneCharacter Like "[A-Za-z0-9_]"
End Function

' Whether the active workbook, whose shape was clicked, is this project's
' own or has a VBA project of its own (Workbook.HasVBProject, Excel 2007
' and later; an Excel without the property is taken to say so). Any other
' failure to tell says no.
Private Function ActiveFileRunsMacros(ByVal hostApplication As Object) As Boolean
    Dim activeFile As Object
    Dim ownFile As Boolean
    Dim projectPresent As Boolean

    ' Resume Next throughout: each answer is read into a variable and its
    ' error checked before anything depends on it.
    On Error Resume Next
    Set activeFile = hostApplication.ActiveWorkbook
    If Err.Number <> 0 Then Exit Function
    If activeFile Is Nothing Then Exit Function
    ownFile = activeFile Is hostApplication.ThisWorkbook
    If Err.Number <> 0 Then Exit Function
    If ownFile Then
        ActiveFileRunsMacros = True
        Exit Function
    End If
    projectPresent = activeFile.HasVBProject
    Select Case Err.Number
    Case 0
        ActiveFileRunsMacros = projectPresent
    Case VBA_NO_SUCH_MEMBER
        ActiveFileRunsMacros = True
    End Select
End Function

' What Application.Caller was, for the description of a refusal.
Private Function CallerText(ByVal callerKind As String, ByVal lookupError As Long) As String
    If lookupError = 0 Then
        CallerText = "Application.Caller is of type " & callerKind
    Else
        CallerText = "asking for Application.Caller gave error " & lookupError
    End If
End Function

' The number of dimensions of someArray, 1 or 2 (0 for an array never
' dimensioned); raises dblBridgeTooManyDimensions for more, since only the
' memory order of one or two dimensions is promised here.
Private Function CheckedDimensions(ByRef someArray() As Double, ByVal procName As String) As Long
    Dim dimensionCount As Long
    Dim lowerBound As Long

    ' LBound fails for the first dimension that the array does not have.
    On Error Resume Next
    For dimensionCount = 1 To 60
        lowerBound = LBound(someArray, dimensionCount)
        If Err.Number <> 0 Then Exit For
    Next dimensionCount
    Err.Clear
    On Error GoTo 0
    dimensionCount = dimensionCount - 1
    If dimensionCount > 2 Then
        Err.Raise dblBridgeTooManyDimensions, procName, _
            "The array has " & dimensionCount & " dimensions; pass a Double array of one or two."
    End If
    CheckedDimensions = dimensionCount
End Function

' The library trusts the count it is given; this stops a count larger than
' the array, counting all its elements, before the library or CopyMemory
' reads or writes past its end.
Private Sub CheckCount(ByRef someArray() As Double, ByVal dimensionCount As Long, _
        ByVal wantedCount As Long, ByVal procName As String)
    Dim availableCount As Double
    Dim dimensionIndex As Long

    ' A Double, so that no product of bounds overflows.
    If dimensionCount > 0 Then availableCount = 1
    For dimensionIndex = 1 To dimensionCount
        availableCount = availableCount * _
            (CDbl(UBound(someArray, dimensionIndex)) - CDbl(LBound(someArray, dimensionIndex)) + 1)
    Next dimensionIndex
    If wantedCount > availableCount Then
        Err.Raise dblBridgeCountTooLarge, procName, _
            "The count " & wantedCount & " is larger than the array, which has " & availableCount & _
            " elements: the library would go past its end."
    End If
End Sub

' The bytes of elementCount doubles, in the type that CopyMemory takes.
#If VBA7 Then
Private Function ByteCount(ByVal elementCount As Long) As LongPtr
    ByteCount = CLngPtr(elementCount) * DOUBLE_BYTES
#Else
Private Function ByteCount(ByVal elementCount As Long) As Long
    ByteCount = elementCount * DOUBLE_BYTES
#End If
End Function

' The full path of a loaded module, as Windows has it.
#If VBA7 Then
Private Function ModuleFilePath(ByVal moduleHandle As LongPtr) As String
#Else
Private Function ModuleFilePath(ByVal moduleHandle As Long) As String
#End If
    Dim pathBuffer As String
    Dim pathChars As Long

    pathBuffer = String$(LONGEST_PATH, vbNullChar)
    pathChars = KernelModuleFileName(moduleHandle, StrPtr(pathBuffer), LONGEST_PATH)
    If pathChars > 0 And pathChars < LONGEST_PATH Then
        ModuleFilePath = Left$(pathBuffer, pathChars)
    Else
        ModuleFilePath = LIBRARY_FILE & " (Windows error " & Err.LastDllError & " for its path)"
    End If
End Function

' True when both paths name one file (the same volume serial number and
' file index, whatever the paths' spelling, case, short names or links), or
' files of the same bytes. A file that cannot be read raises
' dblBridgeFileUnreadable with the Windows error in words.
Private Function SameFile(ByVal firstPath As String, ByVal secondPath As String) As Boolean
    Dim firstBytes() As Byte
    Dim secondBytes() As Byte
    Dim firstSize As Long
    Dim secondSize As Long
    Dim firstIdentity As String
    Dim secondIdentity As String
    Dim byteIndex As Long

    firstIdentity = ReadWholeFile(firstPath, firstBytes, firstSize)
    secondIdentity = ReadWholeFile(secondPath, secondBytes, secondSize)
    ' ReFS has 128-bit file IDs, of which this index is a part: the sizes must
    ' agree as well.
    If firstIdentity = secondIdentity And firstSize = secondSize Then
        SameFile = True
        Exit Function
    End If
    If firstSize <> secondSize Then Exit Function
    For byteIndex = 0 To firstSize - 1
        If firstBytes(byteIndex) <> secondBytes(byteIndex) Then Exit Function
    Next byteIndex
    SameFile = True
End Function

' Reads a file of less than 2 GB into fileBytes(0 To fileSize - 1) through
' the wide-character CreateFileW, sharing it with every other reader and
' writer, and returns its identity on its volume. The handle is closed on
' every way out; a failure raises dblBridgeFileUnreadable.
Private Function ReadWholeFile(ByVal filePath As String, ByRef fileBytes() As Byte, _
        ByRef fileSize As Long) As String
#If VBA7 Then
    Dim fileHandle As LongPtr
#Else
    Dim fileHandle As Long
#End If
    Dim fileInfo As FILE_IDENTITY_INFO
    Dim bytesDone As Long
    Dim windowsError As Long
    Dim failureText As String

    fileSize = 0
    fileHandle = KernelCreateFile(StrPtr(filePath), GENERIC_READ, _
        FILE_SHARE_READ Or FILE_SHARE_WRITE Or FILE_SHARE_DELETE, 0, OPEN_EXISTING, 0, 0)
    If fileHandle = INVALID_HANDLE_VALUE Then RaiseUnreadable filePath, WindowsErrorText(Err.LastDllError)

    On Error GoTo ReadFailed
    If KernelFileInformation(fileHandle, fileInfo) = 0 Then
        windowsError = Err.LastDllError
    ElseIf fileInfo.sizeHigh <> 0 Or fileInfo.sizeLow < 0 Then
        windowsError = ERROR_FILE_TOO_LARGE
    ElseIf fileInfo.sizeLow > 0 Then
        ReDim fileBytes(0 To fileInfo.sizeLow - 1)
        If KernelReadFile(fileHandle, fileBytes(0), fileInfo.sizeLow, bytesDone, 0) = 0 Then
            windowsError = Err.LastDllError
        ElseIf bytesDone <> fileInfo.sizeLow Then
            windowsError = ERROR_HANDLE_EOF
        End If
    End If
    On Error GoTo 0
    KernelCloseHandle fileHandle
    If windowsError <> 0 Then RaiseUnreadable filePath, WindowsErrorText(windowsError)
    fileSize = fileInfo.sizeLow
    ReadWholeFile = Hex$(fileInfo.volumeSerial) & ":" & Hex$(fileInfo.indexHigh) & ":" & _
        Hex$(fileInfo.indexLow)
    Exit Function
ReadFailed:
    ' A VBA error on the way (no memory for the copy, say): close, then say it.
    failureText = "VBA error " & Err.Number & ": " & Err.Description
    KernelCloseHandle fileHandle
    On Error GoTo 0
    RaiseUnreadable filePath, failureText
End Function

Private Sub RaiseUnreadable(ByVal filePath As String, ByVal failureText As String)
    Err.Raise dblBridgeFileUnreadable, "DblBridgeLoad", _
        filePath & " could not be read to compare it with the dblbridge.dll loaded in this " & _
        "Office (" & failureText & "). Check that the file is there and that you may read it."
End Sub

' The system's words for a Windows error, after its number.
Private Function WindowsErrorText(ByVal windowsError As Long) As String
    Dim messageBuffer As String
    Dim messageChars As Long
    Dim wordsText As String

    messageBuffer = String$(MESSAGE_CHARS, vbNullChar)
    messageChars = KernelFormatMessage(FORMAT_MESSAGE_FROM_SYSTEM Or FORMAT_MESSAGE_IGNORE_INSERTS, _
        0, windowsError, 0, StrPtr(messageBuffer), MESSAGE_CHARS, 0)
    If messageChars > 0 And messageChars <= MESSAGE_CHARS Then wordsText = Left$(messageBuffer, messageChars)
    Do While Len(wordsText) > 0
        Select Case Right$(wordsText, 1)
        Case vbCr, vbLf, " ", "."
            wordsText = Left$(wordsText, Len(wordsText) - 1)
        Case Else
            Exit Do
        End Select
    Loop
    If Len(wordsText) = 0 Then
        WindowsErrorText = "Windows error " & windowsError
    Else
        WindowsErrorText = "Windows error " & windowsError & ": " & wordsText
    End If
End Function

' A path that Windows says is not there: missing, or too long to load.
Private Sub RaiseNotFound(ByVal modulePath As String)
    If Len(modulePath) >= MAX_PATH Then
        Err.Raise dblBridgePathTooLong, "DblBridgeLoad", _
            modulePath & " is " & Len(modulePath) & " characters long; Windows loads a module " & _
            "only from a path of fewer than " & MAX_PATH & " characters here. Move the dblbridge " & _
            "folder to a shorter path, such as C:\Tools\dblbridge, and pass that folder."
    End If
    Err.Raise dblBridgeFileMissing, "DblBridgeLoad", _
        "dblbridge.dll not found: " & modulePath & " does not exist. " & BitnessText() & _
        " Office loads the module from the " & SubfolderName() & _
        " subfolder of the folder passed to DblBridgeLoad."
End Sub

' The Declares of every project bind to the dblbridge.dll loaded first;
' the description says whether this project loaded it.
Private Sub RaiseOtherModule(ByVal modulePath As String, ByVal loadedPath As String, _
        ByVal loadedHere As Boolean)
    Dim loaderText As String

    If loadedHere Then
        loaderText = "This project loaded " & loadedPath & " earlier in this session"
    Else
        loaderText = "A dblbridge.dll is loaded in this Office already, by another project (an " & _
            "add-in, or a workbook or document open beside this one) or by this project before a " & _
            "Reset or End: " & loadedPath
    End If
    Err.Raise dblBridgeOtherModuleLoaded, "DblBridgeLoad", _
        loaderText & ", and the Declares of every project use that module. " & modulePath & _
        " is a different file. Load the same folder in every project (one shared folder, such " & _
        "as C:\Tools\dblbridge-1.0.0), or put the same release in both folders; then close " & _
        "Office and open it again."
End Sub

' Only a full path is loaded: a drive and its root (C:\...) or a network
' share (\\server\share\...), with no character that Windows forbids in a
' name; the device forms \\?\ and \\.\ are not taken.
Private Function IsFullPath(ByVal folderPath As String) As Boolean
    Dim serverEnd As Long
    Dim shareEnd As Long
    Dim serverName As String

    If InStr(1, folderPath, vbNullChar) > 0 Then Exit Function
    If Mid$(folderPath, 2, 2) = ":\" Then
        If Not (UCase$(Left$(folderPath, 1)) Like "[A-Z]") Then Exit Function
        IsFullPath = Not (Mid$(folderPath, 4) Like "*[:*?""<>|]*")
    ElseIf Left$(folderPath, 2) = "\\" Then
        serverEnd = InStr(3, folderPath, "\")
        If serverEnd <= 3 Then Exit Function
        serverName = Mid$(folderPath, 3, serverEnd - 3)
        If serverName = "?" Or serverName = "." Then Exit Function
        shareEnd = InStr(serverEnd + 1, folderPath, "\")
        If shareEnd = 0 Then shareEnd = Len(folderPath) + 1
        If shareEnd = serverEnd + 1 Then Exit Function
        IsFullPath = Not (Mid$(folderPath, 3) Like "*[:*?""<>|]*")
    End If
End Function

Private Sub RaiseNotFullPath(ByVal givenFolder As String)
    Err.Raise dblBridgeNotFullPath, "DblBridgeLoad", _
        """" & givenFolder & """ is not a full path. Pass the folder from its drive, such as " & _
        "C:\Tools\dblbridge, or from its network share, such as \\server\share\dblbridge " & _
        "(ThisWorkbook.Path & ""\dblbridge"", say): a relative folder depends on a current " & _
        "folder that changes, and Windows would look for the module in Office's folders first."
End Sub

' The full path that Windows makes of modulePath (dots and doubled
' backslashes resolved), once; only that string is looked at and loaded.
Private Function ResolvedPath(ByVal modulePath As String) As String
    Dim pathBuffer As String
    Dim pathChars As Long

    pathBuffer = String$(LONGEST_PATH, vbNullChar)
    pathChars = KernelFullPathName(StrPtr(modulePath), LONGEST_PATH, StrPtr(pathBuffer), 0)
    If pathChars > 0 And pathChars < LONGEST_PATH Then
        ResolvedPath = Left$(pathBuffer, pathChars)
    Else
        Err.Raise dblBridgeNotFullPath, "DblBridgeLoad", _
            "Windows could not make a full path of " & modulePath & " (" & _
            WindowsErrorText(Err.LastDllError) & ")."
    End If
End Function

' LoadLibraryW with the thread's error mode set so that Windows shows no
' dialog (an empty removable drive, a damaged image) and gives an error
' instead; the mode is restored after. Windows before 7 has no
' SetThreadErrorMode (error 453): the load goes on without it.
#If VBA7 Then
Private Function LoadWithoutDialogs(ByVal modulePath As String, ByRef windowsError As Long) As LongPtr
#Else
Private Function LoadWithoutDialogs(ByVal modulePath As String, ByRef windowsError As Long) As Long
#End If
    Dim previousMode As Long
    Dim unusedMode As Long
    Dim modeSet As Boolean

    On Error Resume Next
    modeSet = (KernelSetThreadErrorMode(SEM_FAILCRITICALERRORS Or SEM_NOOPENFILEERRORBOX, previousMode) <> 0)
    On Error GoTo 0
    LoadWithoutDialogs = KernelLoadLibrary(StrPtr(modulePath))
    windowsError = Err.LastDllError
    If modeSet Then KernelSetThreadErrorMode previousMode, unusedMode
End Function

' The library calls the address it is given: one outside committed memory
' that may be executed (guard pages excepted) would bring Office down.
#If VBA7 Then
Private Sub RefuseNotExecutable(ByVal procAddress As LongPtr, ByVal procName As String)
#Else
Private Sub RefuseNotExecutable(ByVal procAddress As Long, ByVal procName As String)
#End If
    Dim regionInfo As MEMORY_REGION_INFO

    If KernelVirtualQuery(procAddress, regionInfo, LenB(regionInfo)) <> 0 Then
        If regionInfo.regionState = MEM_COMMIT And (regionInfo.regionProtect And PAGE_GUARD) = 0 Then
            Select Case regionInfo.regionProtect And PAGE_PROTECTION_BITS
            Case PAGE_EXECUTE, PAGE_EXECUTE_READ, PAGE_EXECUTE_READWRITE, PAGE_EXECUTE_WRITECOPY
                Exit Sub
            End Select
        End If
    End If
    Err.Raise dblBridgeNotExecutable, procName, _
        "The procedure address " & procAddress & " is not in executable memory: pass AddressOf " & _
        "a Function in a standard module of this project, not a number."
End Sub

Private Sub RaiseNoProcedure(ByVal procName As String)
    Err.Raise dblBridgeNoProcedure, procName, _
        "No procedure given: pass AddressOf a Function in a standard module of this project."
End Sub

Private Sub RaiseNoBuffer(ByVal procName As String)
    Err.Raise dblBridgeNoBuffer, procName, _
        "No buffer given: pass the address that the library handed to the procedure."
End Sub

' The subfolder that holds the module for this Office, and its bitness.
Private Function SubfolderName() As String
#If Win64 Then
    SubfolderName = "x64"
#Else
    SubfolderName = "x86"
#End If
End Function

Private Function BitnessText() As String
#If Win64 Then
    BitnessText = "64-bit"
#Else
    BitnessText = "32-bit"
#End If
End Function
