Option VBASupport 1
Option Explicit
' Windows, as the VBA module sees it through its Declares, stood in for by
' a table of files, loaded modules and memory regions that a test sets row
' by row. Each function has the name of the module's Declare for it. Text
' arguments arrive as the String variables themselves (the test passes
' what the module hands to StrPtr), so that a call can fill a buffer as
' Windows fills the memory that StrPtr points at.

Private Const NO_FILE As Long = -1

' Files: path (as the table names it), identity (volume serial number and
' file index, high and low), size, first byte, the Windows errors that
' looking at it, opening it, reading its identity and loading it give, and
' the error mode bit (SEM_...) without which loading it shows a dialog.
Private mFilePath() As String
Private mFileVolume() As Long
Private mFileIndexHigh() As Long
Private mFileIdentity() As Long
Private mFileAttributesError() As Long
Private mFileSize() As Long
Private mFileFirstByte() As Long
Private mFileOpenError() As Long
Private mFileHeldForWriting() As Boolean
Private mFileInfoError() As Long
Private mFileLoadError() As Long
Private mFileDialogMode() As Long
Private mFileCount As Long

' Loaded modules: handle, file, references.
Private mModuleHandle() As Double
Private mModulePath() As String
Private mModuleReferences() As Long
Private mModuleCount As Long
Private mNextHandle As Double

' Open file handles: which file each is.
Private mHandleFile() As Long
Private mHandleOpen() As Boolean
Private mHandleCount As Long

' Memory regions: start, size, state, protection.
Private mRegionStart() As Double
Private mRegionSize() As Double
Private mRegionState() As Long
Private mRegionProtect() As Long
Private mRegionCount As Long

Private mLastError As Long
Private mErrorMode As Long
Private mNoErrorMode As Boolean
Private mDialogsShown As Long
Private mCurrentFolder As String
Private mOfficeFolder As String
Private mNativeCalls As String
' What the array calls were given: the first element's value, the count, and
' for CopyMemory what was copied to and from, and how many bytes.
Private mElementCalls As String
Private mReadRaises As Long
Private mKernelCalls As Long
Private mLoadCalls As Long

' What the host answers.
Private mCallerKind As String
Private mActiveFile As String
Private mHost As Object

' The active sheet: what Caller names for a shape, whether the sheet and
' its Shapes can be read, and its shapes' names, macro texts and groups.
Private mCallerName As String
Private mSheetKind As String
Private mShapeName() As String
Private mShapeAction() As String
Private mShapeGroup() As Long
Private mShapeCount As Long

' A row's start: everything forgotten, then what the host answers, the
' active sheet, how often ReadFile raises and the thread's error mode, in
' one call.
Public Sub StandInBegin(ByVal callerKind As String, ByVal activeFile As String, _
        ByVal callerName As String, ByVal sheetKind As String, ByVal raiseCount As Long, _
        ByVal startMode As Long, ByVal noSuchFunction As Boolean)
    StandInReset
    StandInSetHost callerKind, activeFile
    StandInSetSheet callerName, sheetKind
    StandInSetReadRaises raiseCount
    StandInSetErrorMode startMode, noSuchFunction
End Sub

Public Sub StandInReset()
    mFileCount = 0
    mModuleCount = 0
    mHandleCount = 0
    mRegionCount = 0
    mNextHandle = 4096
    mLastError = 0
    mErrorMode = 0
    mNoErrorMode = False
    mDialogsShown = 0
    mCurrentFolder = "C:\Users\someone\Documents"
    mOfficeFolder = "C:\Program Files\Microsoft Office\root\Office16"
    mNativeCalls = ""
    mElementCalls = ""
    mReadRaises = 0
    mKernelCalls = 0
    mCallerKind = "Error"
    mActiveFile = "own"
    Set mHost = Nothing
    mCallerName = "Button 1"
    mSheetKind = "sheet"
    mShapeCount = 0
End Sub

Public Sub StandInAddFile(ByVal filePath As String, ByVal fileIdentity As Long, ByVal fileSize As Long, _
        ByVal firstByte As Long, ByVal openError As Long, ByVal heldForWriting As Boolean, _
        ByVal infoError As Long, ByVal loadError As Long, ByVal dialogMode As Long, _
        ByVal attributesError As Long, ByVal volumeSerial As Long, ByVal indexHigh As Long)
    mFileCount = mFileCount + 1
    ReDim Preserve mFilePath(1 To mFileCount)
    ReDim Preserve mFileVolume(1 To mFileCount)
    ReDim Preserve mFileIndexHigh(1 To mFileCount)
    ReDim Preserve mFileIdentity(1 To mFileCount)
    ReDim Preserve mFileAttributesError(1 To mFileCount)
    ReDim Preserve mFileSize(1 To mFileCount)
    ReDim Preserve mFileFirstByte(1 To mFileCount)
    ReDim Preserve mFileOpenError(1 To mFileCount)
    ReDim Preserve mFileHeldForWriting(1 To mFileCount)
    ReDim Preserve mFileInfoError(1 To mFileCount)
    ReDim Preserve mFileLoadError(1 To mFileCount)
    ReDim Preserve mFileDialogMode(1 To mFileCount)
    mFilePath(mFileCount) = filePath
    mFileVolume(mFileCount) = volumeSerial
    mFileIndexHigh(mFileCount) = indexHigh
    mFileIdentity(mFileCount) = fileIdentity
    mFileAttributesError(mFileCount) = attributesError
    mFileSize(mFileCount) = fileSize
    mFileFirstByte(mFileCount) = firstByte
    mFileOpenError(mFileCount) = openError
    mFileHeldForWriting(mFileCount) = heldForWriting
    mFileInfoError(mFileCount) = infoError
    mFileLoadError(mFileCount) = loadError
    mFileDialogMode(mFileCount) = dialogMode
End Sub

' A module that another project loaded before this one ran.
Public Sub StandInLoadElsewhere(ByVal filePath As String)
    Dim loadedHandle As Double

    loadedHandle = KernelLoadLibrary(filePath)
End Sub

Public Sub StandInAddRegion(ByVal regionStart As Double, ByVal regionSize As Double, _
        ByVal regionState As Long, ByVal regionProtect As Long)
    mRegionCount = mRegionCount + 1
    ReDim Preserve mRegionStart(1 To mRegionCount)
    ReDim Preserve mRegionSize(1 To mRegionCount)
    ReDim Preserve mRegionState(1 To mRegionCount)
    ReDim Preserve mRegionProtect(1 To mRegionCount)
    mRegionStart(mRegionCount) = regionStart
    mRegionSize(mRegionCount) = regionSize
    mRegionState(mRegionCount) = regionState
    mRegionProtect(mRegionCount) = regionProtect
End Sub

Public Sub StandInSetHost(ByVal callerKind As String, ByVal activeFile As String)
    mCallerKind = callerKind
    mActiveFile = activeFile
    Set mHost = Nothing
End Sub

' The String that Caller gives; sheetKind is "sheet", "raise:N" (asking for
' ActiveSheet raises N) or "no-shapes" (asking for its Shapes raises 438).
Public Sub StandInSetSheet(ByVal callerName As String, ByVal sheetKind As String)
    mCallerName = callerName
    mSheetKind = sheetKind
End Sub

' A shape of the active sheet, or with groupIndex > 0 an item of the group
' or chart that shape groupIndex is; an actionText of "raise:N" raises N
' when its OnAction is read, "group" and "chart" make the shape one.
Public Sub StandInAddShape(ByVal shapeName As String, ByVal actionText As String, _
        ByVal groupIndex As Long)
    mShapeCount = mShapeCount + 1
    ReDim Preserve mShapeName(1 To mShapeCount)
    ReDim Preserve mShapeAction(1 To mShapeCount)
    ReDim Preserve mShapeGroup(1 To mShapeCount)
    mShapeName(mShapeCount) = shapeName
    mShapeAction(mShapeCount) = actionText
    mShapeGroup(mShapeCount) = groupIndex
End Sub

Public Function StandInCallerName() As String
    StandInCallerName = mCallerName
End Function

Public Function StandInSheetKind() As String
    StandInSheetKind = mSheetKind
End Function

' How many shapes the group groupIndex holds (0: the sheet itself).
Public Function StandInShapeCount(ByVal groupIndex As Long) As Long
    Dim shapeIndex As Long

    For shapeIndex = 1 To mShapeCount
        If mShapeGroup(shapeIndex) = groupIndex Then StandInShapeCount = StandInShapeCount + 1
    Next shapeIndex
End Function

' The index among all shapes of the itemNumber-th shape of group groupIndex.
Public Function StandInShapeOf(ByVal groupIndex As Long, ByVal itemNumber As Long) As Long
    Dim shapeIndex As Long
    Dim seenCount As Long

    For shapeIndex = 1 To mShapeCount
        If mShapeGroup(shapeIndex) = groupIndex Then
            seenCount = seenCount + 1
            If seenCount = itemNumber Then
                StandInShapeOf = shapeIndex
                Exit Function
            End If
        End If
    Next shapeIndex
    Err.Raise 9
End Function

Public Function StandInShapeName(ByVal shapeIndex As Long) As String
    StandInShapeName = mShapeName(shapeIndex)
End Function

Public Function StandInShapeAction(ByVal shapeIndex As Long) As String
    If Left$(mShapeAction(shapeIndex), 6) = "raise:" Then
        Err.Raise CLng(Mid$(mShapeAction(shapeIndex), 7))
    End If
    StandInShapeAction = mShapeAction(shapeIndex)
End Function

' A cell of LibreOffice's own sheet, for a Caller that is a Range.
Public Function StandInCell() As Object
    Set StandInCell = ActiveSheet.Range("A1")
End Function

' The thread's error mode before the row (Office may have set one), and
' whether kernel32 has no SetThreadErrorMode (before Windows 7), which VBA
' reports as error 453 when the Declare is called.
Public Sub StandInSetErrorMode(ByVal startMode As Long, ByVal noSuchFunction As Boolean)
    mErrorMode = startMode
    mNoErrorMode = noSuchFunction
End Sub

' ReadFile raises a VBA error (as a failed allocation would) this many times.
Public Sub StandInSetReadRaises(ByVal raiseCount As Long)
    mReadRaises = raiseCount
End Sub

' The row's setup is done: count kernel32 calls from here.
Public Sub StandInStartRow()
    mKernelCalls = 0
    mLoadCalls = 0
End Sub

' What the test reads back after a row.
Public Function StandInState() As String
    Dim openHandles As Long
    Dim handleIndex As Long
    Dim moduleIndex As Long
    Dim loadedText As String

    For handleIndex = 1 To mHandleCount
        If mHandleOpen(handleIndex) Then openHandles = openHandles + 1
    Next handleIndex
    For moduleIndex = 1 To mModuleCount
        If mModuleReferences(moduleIndex) > 0 Then
            loadedText = loadedText & mModulePath(moduleIndex) & "*" & mModuleReferences(moduleIndex) & ";"
        End If
    Next moduleIndex
    StandInState = "kernel=" & mKernelCalls & "|loads=" & mLoadCalls & "|handles=" & openHandles & "|mode=" & mErrorMode & "|dialogs=" & mDialogsShown & _
        "|native=" & mNativeCalls & "|loaded=" & loadedText & "|elements=" & mElementCalls
End Function

Public Function StandInLastDllError() As Long
    StandInLastDllError = mLastError
End Function

Public Function StandInApplication() As Object
    If mHost Is Nothing Then
        Set mHost = New StandInHost
        mHost.Setup mCallerKind, mActiveFile
    End If
    Set StandInApplication = mHost
End Function

Public Function StandInAddressOf(ByVal procName As String) As Double
    StandInAddressOf = 0
End Function

' --- helpers -------------------------------------------------------------

Private Function FileIndex(ByVal filePath As String) As Long
    Dim fileNumber As Long

    For fileNumber = 1 To mFileCount
        If LCase$(mFilePath(fileNumber)) = LCase$(filePath) Then
            FileIndex = fileNumber
            Exit Function
        End If
    Next fileNumber
    FileIndex = NO_FILE
End Function

' What Windows says of a path that is not there: 206 when it is MAX_PATH (260)
' characters or longer, as a process without long paths sees it, else 2.
Private Function MissingPathError(ByVal pathText As String) As Long
    If Len(pathText) >= 260 Then
        MissingPathError = 206
    Else
        MissingPathError = 2
    End If
End Function

Private Function FolderOf(ByVal filePath As String) As String
    FolderOf = Left$(filePath, InStrRev(filePath, "\") - 1)
End Function

Private Function BaseName(ByVal filePath As String) As String
    BaseName = Mid$(filePath, InStrRev(filePath, "\") + 1)
End Function

Private Function IsFull(ByVal pathText As String) As Boolean
    IsFull = Mid$(pathText, 2, 2) = ":\" Or Left$(pathText, 2) = "\\"
End Function

' Windows' rules for a full path, as far as the rows need them: a relative
' path is taken from the current folder, one that starts with "\" from its
' drive's root, "C:name" from C's current folder (here its root); "." and
' ".." and doubled backslashes are resolved.
Private Function FullPathOf(ByVal pathText As String) As String
    Dim rootText As String
    Dim restText As String
    Dim parts() As String
    Dim kept() As String
    Dim keptCount As Long
    Dim partIndex As Long
    Dim serverEnd As Long
    Dim shareEnd As Long

    If Left$(pathText, 2) = "\\" Then
        serverEnd = InStr(3, pathText, "\")
        shareEnd = InStr(serverEnd + 1, pathText, "\")
        If shareEnd = 0 Then shareEnd = Len(pathText) + 1
        rootText = Left$(pathText, shareEnd - 1)
        restText = Mid$(pathText, shareEnd + 1)
    ElseIf Mid$(pathText, 2, 2) = ":\" Then
        rootText = Left$(pathText, 2)
        restText = Mid$(pathText, 4)
    ElseIf Mid$(pathText, 2, 1) = ":" Then
        rootText = Left$(pathText, 2)
        restText = Mid$(pathText, 3)
    ElseIf Left$(pathText, 1) = "\" Then
        rootText = Left$(mCurrentFolder, 2)
        restText = Mid$(pathText, 2)
    Else
        rootText = Left$(mCurrentFolder, 2)
        restText = Mid$(mCurrentFolder, 4) & "\" & pathText
    End If
    parts = Split(restText, "\")
    ReDim kept(0 To UBound(parts) + 1)
    For partIndex = 0 To UBound(parts)
        Select Case parts(partIndex)
        Case "", "."
        Case ".."
            If keptCount > 0 Then keptCount = keptCount - 1
        Case Else
            kept(keptCount) = parts(partIndex)
            keptCount = keptCount + 1
        End Select
    Next partIndex
    FullPathOf = rootText
    For partIndex = 0 To keptCount - 1
        FullPathOf = FullPathOf & "\" & kept(partIndex)
    Next partIndex
End Function

' --- kernel32 ------------------------------------------------------------

Public Function KernelFullPathName(ByRef pathText As String, ByVal bufferChars As Long, _
        ByRef pathBuffer As String, ByVal namePart As Double) As Long
    Dim fullText As String

    mKernelCalls = mKernelCalls + 1
    fullText = FullPathOf(pathText)
    If Len(fullText) >= bufferChars Then
        KernelFullPathName = Len(fullText) + 1
        Exit Function
    End If
    pathBuffer = fullText & String$(bufferChars - Len(fullText), vbNullChar)
    KernelFullPathName = Len(fullText)
End Function

Public Function KernelFileAttributes(ByRef pathText As String) As Long
    Dim fileNumber As Long

    mKernelCalls = mKernelCalls + 1
    fileNumber = FileIndex(FullPathOf(pathText))
    If fileNumber = NO_FILE Then
        mLastError = MissingPathError(pathText)
        KernelFileAttributes = -1
    ElseIf mFileAttributesError(fileNumber) <> 0 Then
        mLastError = mFileAttributesError(fileNumber)
        KernelFileAttributes = -1
    Else
        KernelFileAttributes = &H20
    End If
End Function

Public Function KernelModuleHandle(ByRef nameText As String) As Double
    Dim moduleIndex As Long

    mKernelCalls = mKernelCalls + 1
    For moduleIndex = 1 To mModuleCount
        If mModuleReferences(moduleIndex) > 0 And LCase$(BaseName(mModulePath(moduleIndex))) = LCase$(nameText) Then
            KernelModuleHandle = mModuleHandle(moduleIndex)
            Exit Function
        End If
    Next moduleIndex
    mLastError = 126
    KernelModuleHandle = 0
End Function

Public Function KernelModuleFileName(ByVal moduleHandle As Double, ByRef pathBuffer As String, _
        ByVal bufferChars As Long) As Long
    Dim moduleIndex As Long

    mKernelCalls = mKernelCalls + 1
    For moduleIndex = 1 To mModuleCount
        If mModuleHandle(moduleIndex) = moduleHandle And mModuleReferences(moduleIndex) > 0 Then
            pathBuffer = mModulePath(moduleIndex) & String$(bufferChars - Len(mModulePath(moduleIndex)), vbNullChar)
            KernelModuleFileName = Len(mModulePath(moduleIndex))
            Exit Function
        End If
    Next moduleIndex
    mLastError = 126
    KernelModuleFileName = 0
End Function

' A full path loads that file; a name or a relative path is searched for
' in Office's own folder first, then the current folder, as Windows does.
Public Function KernelLoadLibrary(ByRef pathText As String) As Double
    Dim fileNumber As Long
    Dim moduleIndex As Long
    Dim wantedPath As String

    mKernelCalls = mKernelCalls + 1
    mLoadCalls = mLoadCalls + 1
    If IsFull(pathText) Then
        wantedPath = FullPathOf(pathText)
    Else
        wantedPath = mOfficeFolder & "\" & pathText
        If FileIndex(wantedPath) = NO_FILE Then wantedPath = FullPathOf(pathText)
    End If
    fileNumber = FileIndex(wantedPath)
    If fileNumber = NO_FILE Then
        mLastError = MissingPathError(pathText)
        If mLastError = 2 Then mLastError = 126
        KernelLoadLibrary = 0
        Exit Function
    End If
    If mFileDialogMode(fileNumber) <> 0 And (mErrorMode And mFileDialogMode(fileNumber)) = 0 Then
        mDialogsShown = mDialogsShown + 1
    End If
    If mFileLoadError(fileNumber) <> 0 Then
        mLastError = mFileLoadError(fileNumber)
        KernelLoadLibrary = 0
        Exit Function
    End If
    For moduleIndex = 1 To mModuleCount
        If LCase$(mModulePath(moduleIndex)) = LCase$(mFilePath(fileNumber)) And mModuleReferences(moduleIndex) > 0 Then
            mModuleReferences(moduleIndex) = mModuleReferences(moduleIndex) + 1
            KernelLoadLibrary = mModuleHandle(moduleIndex)
            Exit Function
        End If
    Next moduleIndex
    mModuleCount = mModuleCount + 1
    ReDim Preserve mModuleHandle(1 To mModuleCount)
    ReDim Preserve mModulePath(1 To mModuleCount)
    ReDim Preserve mModuleReferences(1 To mModuleCount)
    mNextHandle = mNextHandle + 65536
    mModuleHandle(mModuleCount) = mNextHandle
    mModulePath(mModuleCount) = mFilePath(fileNumber)
    mModuleReferences(mModuleCount) = 1
    KernelLoadLibrary = mNextHandle
End Function

Public Function KernelFreeLibrary(ByVal moduleHandle As Double) As Long
    Dim moduleIndex As Long

    mKernelCalls = mKernelCalls + 1
    For moduleIndex = 1 To mModuleCount
        If mModuleHandle(moduleIndex) = moduleHandle And mModuleReferences(moduleIndex) > 0 Then
            mModuleReferences(moduleIndex) = mModuleReferences(moduleIndex) - 1
            KernelFreeLibrary = 1
            Exit Function
        End If
    Next moduleIndex
    mLastError = 6
End Function

' Windows may set the thread's last error on success too: here it clears it.
Public Function KernelSetThreadErrorMode(ByVal newMode As Long, ByRef previousMode As Long) As Long
    If mNoErrorMode Then Err.Raise 453
    mKernelCalls = mKernelCalls + 1
    mLastError = 0
    previousMode = mErrorMode
    mErrorMode = newMode
    KernelSetThreadErrorMode = 1
End Function

' Another writer (a sync client) holds the file open for reading, writing
' and renaming: only a reader that shares all three gets in, as Windows
' decides.
Public Function KernelCreateFile(ByRef pathText As String, ByVal accessWanted As Long, _
        ByVal shareMode As Long, ByVal securityInfo As Double, ByVal openMode As Long, _
        ByVal flagBits As Long, ByVal templateHandle As Double) As Double
    Dim fileNumber As Long

    mKernelCalls = mKernelCalls + 1
    fileNumber = FileIndex(FullPathOf(pathText))
    If fileNumber = NO_FILE Then
        mLastError = 2
        KernelCreateFile = -1
        Exit Function
    End If
    If mFileOpenError(fileNumber) <> 0 Then
        mLastError = mFileOpenError(fileNumber)
        KernelCreateFile = -1
        Exit Function
    End If
    If mFileHeldForWriting(fileNumber) And (shareMode And 7) <> 7 Then
        mLastError = 32
        KernelCreateFile = -1
        Exit Function
    End If
    mHandleCount = mHandleCount + 1
    ReDim Preserve mHandleFile(1 To mHandleCount)
    ReDim Preserve mHandleOpen(1 To mHandleCount)
    mHandleFile(mHandleCount) = fileNumber
    mHandleOpen(mHandleCount) = True
    KernelCreateFile = 100 + mHandleCount
End Function

Private Function OpenFileOf(ByVal fileHandle As Double) As Long
    Dim handleIndex As Long

    handleIndex = fileHandle - 100
    If handleIndex >= 1 And handleIndex <= mHandleCount Then
        If mHandleOpen(handleIndex) Then
            OpenFileOf = mHandleFile(handleIndex)
            Exit Function
        End If
    End If
    OpenFileOf = NO_FILE
End Function

Public Function KernelFileInformation(ByVal fileHandle As Double, ByRef fileInfo As Variant) As Long
    Dim fileNumber As Long

    mKernelCalls = mKernelCalls + 1
    fileNumber = OpenFileOf(fileHandle)
    If fileNumber = NO_FILE Then
        mLastError = 6
        Exit Function
    End If
    If mFileInfoError(fileNumber) <> 0 Then
        mLastError = mFileInfoError(fileNumber)
        Exit Function
    End If
    fileInfo.volumeSerial = mFileVolume(fileNumber)
    fileInfo.indexHigh = mFileIndexHigh(fileNumber)
    fileInfo.indexLow = mFileIdentity(fileNumber)
    fileInfo.sizeHigh = 0
    fileInfo.sizeLow = mFileSize(fileNumber)
    KernelFileInformation = 1
End Function

' The bytes of a file are its first byte and zeros: rows tell files apart
' by size or first byte.
Public Function KernelReadFile(ByVal fileHandle As Double, ByRef firstByte As Byte, _
        ByVal bytesWanted As Long, ByRef bytesDone As Long, ByVal overlappedInfo As Double) As Long
    Dim fileNumber As Long

    mKernelCalls = mKernelCalls + 1
    If mReadRaises > 0 Then
        mReadRaises = mReadRaises - 1
        Err.Raise 7
    End If
    fileNumber = OpenFileOf(fileHandle)
    If fileNumber = NO_FILE Then
        mLastError = 6
        Exit Function
    End If
    firstByte = mFileFirstByte(fileNumber)
    bytesDone = bytesWanted
    If bytesDone > mFileSize(fileNumber) Then bytesDone = mFileSize(fileNumber)
    KernelReadFile = 1
End Function

Public Function KernelCloseHandle(ByVal objectHandle As Double) As Long
    Dim handleIndex As Long

    mKernelCalls = mKernelCalls + 1
    handleIndex = objectHandle - 100
    If handleIndex >= 1 And handleIndex <= mHandleCount Then
        If mHandleOpen(handleIndex) Then
            mHandleOpen(handleIndex) = False
            KernelCloseHandle = 1
            Exit Function
        End If
    End If
    mLastError = 6
End Function

' The system's words for the errors that rows use, as Windows gives them.
Public Function KernelFormatMessage(ByVal flagBits As Long, ByVal sourceAddress As Double, _
        ByVal messageNumber As Long, ByVal languageNumber As Long, ByRef messageBuffer As String, _
        ByVal bufferChars As Long, ByVal insertValues As Double) As Long
    Dim wordsText As String

    mKernelCalls = mKernelCalls + 1
    Select Case messageNumber
    Case 5
        wordsText = "Access is denied." & vbCrLf
    Case 32
        wordsText = "The process cannot access the file because it is being used by another process." & vbCrLf
    Case 1117
        wordsText = "The request could not be performed because of an I/O device error." & vbCrLf
    Case 21
        wordsText = "The device is not ready." & vbCrLf
    Case Else
        mLastError = 317
        Exit Function
    End Select
    messageBuffer = wordsText & String$(bufferChars - Len(wordsText), vbNullChar)
    KernelFormatMessage = Len(wordsText)
End Function

' Addresses outside every region are free memory.
Public Function KernelVirtualQuery(ByVal memoryAddress As Double, ByRef regionInfo As Variant, _
        ByVal infoBytes As Double) As Double
    Dim regionIndex As Long

    mKernelCalls = mKernelCalls + 1
    regionInfo.regionState = &H10000
    regionInfo.regionProtect = &H1
    For regionIndex = 1 To mRegionCount
        If memoryAddress >= mRegionStart(regionIndex) And _
                memoryAddress < mRegionStart(regionIndex) + mRegionSize(regionIndex) Then
            regionInfo.regionBase = mRegionStart(regionIndex)
            regionInfo.regionSize = mRegionSize(regionIndex)
            regionInfo.regionState = mRegionState(regionIndex)
            regionInfo.regionProtect = mRegionProtect(regionIndex)
        End If
    Next regionIndex
    KernelVirtualQuery = 48
End Function

Public Sub CopyMemory(ByRef copyTo As Variant, ByRef copyFrom As Variant, ByVal bytesToCopy As Double)
    mKernelCalls = mKernelCalls + 1
    mNativeCalls = mNativeCalls & "RtlMoveMemory;"
    mElementCalls = mElementCalls & "copy(" & copyTo & "<-" & copyFrom & "," & bytesToCopy & ");"
End Sub

' --- dblbridge.dll -------------------------------------------------------

Public Function NativeReceive(ByRef firstElement As Double, ByVal elementCount As Long) As Long
    mNativeCalls = mNativeCalls & "receiveVBA;"
    mElementCalls = mElementCalls & "receive(" & firstElement & "," & elementCount & ");"
    NativeReceive = 7
End Function

Public Function NativeDeliver(ByRef firstElement As Double, ByVal elementLimit As Long) As Long
    mNativeCalls = mNativeCalls & "deliverVBA;"
    mElementCalls = mElementCalls & "deliver(" & firstElement & "," & elementLimit & ");"
    NativeDeliver = elementLimit
End Function

Public Function NativeTriggerWrite(ByVal procAddress As Double, ByVal elementCount As Long) As Long
    mNativeCalls = mNativeCalls & "trigger_writeVBA(" & procAddress & ");"
    NativeTriggerWrite = elementCount
End Function

Public Function NativeTriggerRead(ByVal procAddress As Double, ByVal elementCount As Long) As Long
    mNativeCalls = mNativeCalls & "trigger_readVBA(" & procAddress & ");"
    NativeTriggerRead = 7
End Function
