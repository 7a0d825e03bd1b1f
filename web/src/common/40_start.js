/* Page start. The application's launch runs the page's initial script: it
   creates the main form, shows it and sends the form's first event requests
   (client information, activation, size, position). Work the form does not
   need in order to appear waits until the first frame after the launch has
   been drawn (norvaAfterStart): the event requests and the hidden post
   frame. Done inside the launch they cost the main thread milliseconds each
   (an XMLHttpRequest send; a frame builds its empty document synchronously)
   and delay that frame.
   The page's loading mask stays until the page's own script removes it
   (250 ms after the launch, with a fade-out): the page's text decides that,
   not the runtime. */
var norvaStart = { active: false, jobs: [] };

/* Longest wait for the first frame: a page loaded in a hidden tab draws
   none until it is shown. */
var norvaStartMaxWait = 500;

/* Runs fn now, or once the page start has ended; a function queued twice
   runs once. */
function norvaAfterStart(fn) {
  if (!norvaStart.active) fn();
  else if (norvaStart.jobs.indexOf(fn) < 0) norvaStart.jobs.push(fn);
}

function norvaEndStart() {
  var jobs = norvaStart.jobs, i;
  if (!norvaStart.active) return;
  norvaStart.active = false;
  norvaStart.jobs = [];
  for (i = 0; i < jobs.length; i++) jobs[i]();
}

/* fn in the task after the next frame has been drawn (a timer set in an
   animation frame callback runs after that frame). */
function norvaAfterNextFrame(fn) {
  var done = false, run = function () {
    if (!done) {
      done = true;
      fn();
    }
  };
  if (window.requestAnimationFrame) requestAnimationFrame(function () { setTimeout(run, 0); });
  setTimeout(run, norvaStartMaxWait);
}

Ext.define('Norva.override.Application', {
  override: 'Ext.app.Application',

  onBeforeLaunch: function () {
    norvaStart.active = true;
    try {
      this.callParent(arguments);
    } finally {
      norvaAfterNextFrame(norvaEndStart);
    }
  }
});
