# A small Tk editor that integration tests start as a separate process (wish
# tk_editor.tcl ?--text T? ?--cursor N?): one focused text widget reporting on
# standard output as the Qt test editor does (test_editor_main.cpp):
#   PLATFORM x11              Tk runs on X11 only
#   READY                     the widget is shown and has the keyboard focus
#   TEXT <base64 utf-8>       the widget's whole text, after every change
# It quits when its standard input closes. Tk takes no part in accessibility:
# nothing tells another program what the widget holds.
package require Tk

proc say {line} {
    puts $line
    flush stdout
}

set text ""
set cursor -1
foreach {option value} $argv {
    switch -- $option {
        --text { set text $value }
        --cursor { set cursor $value }
    }
}

wm title . "Pralo Tk test editor"
text .field -width 60 -height 16 -undo 0
pack .field -fill both -expand 1
.field insert 1.0 $text
if {$cursor < 0} {
    .field mark set insert "end - 1 chars"
} else {
    .field mark set insert "1.0 + $cursor chars"
}
.field edit modified 0

proc changed {} {
    set now [.field get 1.0 "end - 1 chars"]
    say "TEXT [binary encode base64 [encoding convertto utf-8 $now]]"
    .field edit modified 0
}
bind .field <<Modified>> {
    if {[.field edit modified]} { changed }
}

fconfigure stdin -blocking 0
fileevent stdin readable {
    if {[gets stdin line] < 0 && [eof stdin]} { exit }
}

say "PLATFORM x11"

# Ready once the widget really has the keyboard focus.
proc poll {} {
    if {[focus] eq ".field"} {
        say "READY"
    } else {
        focus -force .field
        after 20 poll
    }
}
after idle poll
