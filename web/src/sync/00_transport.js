/* Event transport: every event request of the page goes through the queue
   below. Requests of the sequence protocol are numbered from 0 ("_seq_" in
   hexadecimal) when they are created, sent at once (at most maxInFlight at a
   time) and their answers are evaluated strictly in number order, however
   they arrive. A failed attempt is repeated with the same number and the
   failure fields "_f_", "_fs_", "_fst_", "_ft_" and the queue counters; the
   connection-error mask shows while that goes on. A synchronous request
   (Ext.xR(..., false)) first completes every earlier request synchronously,
   so that all their answers and its own have been evaluated, in order, when
   the call returns. */
var norvaSyncObj = window.norvaSyncObj || {};
Ext.apply(norvaSyncObj, {
  fMode: true,            // repeat failed requests (connection-failure recovery)
  fModeAdvLog: false,     // detailed console log of failures and retries
  errShow: true,          // show the connection-error mask
  errText: 'Connection Error',
  errRetryText: 'Retrying...',
  errTextColor: '#FF0000',
  errAfterRetry: 1,       // failed attempts before the mask shows
  errLogTry: 0,
  isTouch: false,
  base64: false,          // ask for Base64-wrapped answers
  // Requests of the page on their way at once. The server refuses a request
  // when its session already has 5 pending (kMaxPendingRequests in
  // src/session/gui_session.cpp); one below that leaves room for the repeat
  // of a lost answer while the server still holds the original.
  maxInFlight: 4,
  // Repeats of one request before it is reported as failed: fewer than the
  // 32 failures after which the server gives a missing sequence number up
  // (the failure count check in src/session/gui_session.cpp).
  maxRetries: 30,
  // The server's answer when the session already has kMaxPendingRequests
  // requests pending (kPendingLimitStatus in src/session/gui_session.cpp):
  // the request was not processed, so it is repeated like a lost answer.
  pendingLimitStatus: 429,
  retryDelays: [250, 500, 1000, 2000, 3000, 5000],

  seq: 0,                 // number of the next sequenced request
  nextEval: 0,            // number of the next answer to evaluate
  pending: {},            // sequenced requests by number, until evaluated
  waiting: [],            // created but not yet sent (in-flight limit)
  sent: [],               // asynchronous attempts on their way
  inFlight: 0,
  failStreak: 0,          // consecutive failed attempts
  counters: { f: 0, s: 0, a: 0, r: 0 }, // failed, succeeded, added, repeated
  closed: false,

  log: function () {
    if (this.fModeAdvLog && window.console) console.log.apply(console, ['[norva]'].concat([].slice.call(arguments)));
  },

  /* Decodes a "___BASE64___" answer (Base64 of the percent-encoded text). */
  unwrap: function (text) {
    if (typeof text === 'string' && text.substring(0, 12) === '___BASE64___') {
      return decodeURIComponent(window.atob(text.substring(12)));
    }
    return text;
  },

  /* Builds and queues one request. opts: url, base (the fixed leading
     parameters), params (encoded parameter text), obj, evt, sync, notSeq. */
  request: function (opts) {
    var me = this, req;
    if (me.closed) return null;
    req = Ext.apply({ attempts: 0, state: 'new' }, opts);
    me.counters.a++;
    if (!req.notSeq) {
      req.seq = me.seq++;
      me.pending[req.seq] = req;
    }
    me.setMask(req, true);
    if (req.sync) {
      me.runSync(req);
    } else {
      me.waiting.push(req);
      me.sendWaiting();
    }
    return req;
  },

  /* A synchronous request: the earlier sequenced requests that are still
     open are taken off their asynchronous way and completed synchronously in
     number order, then the request itself; complete() evaluates each answer
     as soon as its turn comes, so all of them have run on return. An earlier
     request already sent is repeated as such (_f_): the server answers it
     from its response cache when the original has been processed, so it
     never runs twice. Without recovery the server keeps no such cache, so
     only requests not yet sent are completed here, and the answer of this
     one waits for those already on their way, as asynchronous answers do. */
  runSync: function (req) {
    var me = this, n, r;
    if (req.seq !== undefined) {
      for (n = me.nextEval; n < req.seq && !me.closed; n++) {
        r = me.pending[n];
        if (!r || r.state === 'done') continue;
        if (r.token) {
          if (!me.fMode) continue;
          // The attempt on its way is abandoned: what is sent now repeats it.
          r.attempts++;
          r.lastFail = { status: 0, statusText: 'abort', timedout: false };
          me.counters.r++;
        }
        me.cancel(r);
        me.sendSync(r);
      }
    }
    me.sendSync(req);
    // Slots given up above go to requests outside the sequence still waiting.
    me.sendWaiting();
  },

  paramText: function (req) {
    var t = req.base;
    if (req.params) t += (t && req.params.charAt(0) !== '&' ? '&' : '') + req.params;
    if (!/(^|&)_S_ID=/.test(t) && window._S_ID) t = _S_ID + (t ? '&' + t : '');
    if (req.seq !== undefined) t += '&_seq_=' + req.seq.toString(16).toUpperCase();
    if (this.base64) t += '&base64=1';
    if (req.attempts > 0 && req.lastFail) {
      var c = this.counters, f = req.lastFail;
      t += '&_f_=1&_fs_=' + (f.status || 0) + '&_fst_=' + encodeURIComponent(f.statusText || '') +
        '&_ft_=' + (f.timedout ? 'true' : 'false') +
        '&_qf_=' + encodeURIComponent(c.f) + '&_qs_=' + encodeURIComponent(c.s) +
        '&_qa_=' + encodeURIComponent(c.a) + '&_qr_=' + encodeURIComponent(c.r);
    }
    return t;
  },

  /* Sends one asynchronous attempt. Each attempt has its own token: an
     attempt that was cancelled (by a synchronous request or by stop) no
     longer matches req.token, and its late callback is ignored. */
  transmit: function (req) {
    var me = this, token = {}, xhr;
    if (me.closed) return;
    req.state = 'sent';
    req.token = token;
    me.inFlight++;
    me.sent.push(req);
    xhr = Ext.Ajax.request({
      url: req.url,
      method: 'POST',
      params: me.paramText(req),
      callback: function (o, success, response) {
        if (req.token !== token) return;
        me.release(req);
        if (!me.closed) me.onAnswer(req, response || {});
        me.sendWaiting();
      }
    });
    // An attempt that failed at once has already been released.
    if (req.token === token) req.xhr = xhr;
  },

  /* Forgets the asynchronous attempt of req (its slot becomes free). */
  release: function (req) {
    req.token = null;
    req.xhr = null;
    this.inFlight--;
    Ext.Array.remove(this.sent, req);
  },

  /* Takes req off its asynchronous way: a pending repeat, a place in the
     waiting list or an attempt on its way (aborted). */
  cancel: function (req) {
    var x = req.xhr;
    if (req.timer) {
      clearTimeout(req.timer);
      req.timer = null;
    }
    Ext.Array.remove(this.waiting, req);
    if (req.token) {
      this.release(req);
      if (x) {
        try { Ext.Ajax.abort(x); } catch (e) { /* already finished */ }
      }
    }
  },

  /* Sends req synchronously until it has an outcome; repeats wait here,
     because a synchronous call cannot give the event loop back (the page
     is blocked for the whole call anyway). */
  sendSync: function (req) {
    var me = this, response, verdict;
    while (!me.closed) {
      response = null;
      req.state = 'sent';
      Ext.Ajax.request({
        url: req.url,
        method: 'POST',
        params: me.paramText(req),
        async: false,
        callback: function (o, success, r) { response = r; }
      });
      response = response || {};
      verdict = me.judge(req, response);
      if (verdict !== 'retry') {
        me.settle(req, response, verdict);
        return;
      }
      me.noteFailure(req, response);
      me.pauseSync(me.retryDelay(req));
    }
  },

  pauseSync: function (ms) {
    var end = Date.now() + ms;
    while (Date.now() < end) { /* see sendSync */ }
  },

  /* Sends waiting requests while slots are free. While the page starts
     they wait for its first frame (norvaAfterStart); a synchronous request
     does not, nor do the earlier ones it completes. */
  sendWaiting: function () {
    if (norvaStart.active) {
      norvaAfterStart(norvaSendWaiting);
      return;
    }
    while (!this.closed && this.waiting.length && this.inFlight < this.maxInFlight) {
      this.transmit(this.waiting.shift());
    }
  },

  /* What an answer means for its request: 'ok', 'retry' (repeat it),
     'lost' (the server gave the number up), 'stop' (the server is gone) or
     'fail' (report it). */
  judge: function (req, response) {
    var status = response.status || 0, text = response.responseText || '';
    if (status === 200) return 'ok';
    if (status === this.pendingLimitStatus) return req.attempts < this.maxRetries ? 'retry' : 'fail';
    if (status === 503) return 'stop';
    if (status === 401 && text === 'F') return 'lost';
    if ((status === 401 || status === 0 || response.timedout || status >= 502) && this.fMode &&
        req.attempts < this.maxRetries) return 'retry';
    return 'fail';
  },

  onAnswer: function (req, response) {
    var me = this, verdict = me.judge(req, response);
    if (verdict === 'retry') me.retry(req, response);
    else me.settle(req, response, verdict);
  },

  settle: function (req, response, verdict) {
    var me = this, text = response.responseText || '';
    if (verdict === 'ok') {
      me.failStreak = 0;
      me.counters.s++;
      me.hideError();
      me.complete(req, { text: text, response: response, ok: true });
    } else if (verdict === 'stop') {
      me.log('server unavailable (503), seq', req.seq);
      me.stop();
      me.showUnavailable();
    } else if (verdict === 'lost') {
      me.log('sequence given up by the server', req.seq);
      me.complete(req, { text: '', response: response, ok: false, lost: true });
    } else {
      me.failStreak = 0;
      me.hideError();
      me.complete(req, { text: text, response: response, ok: false });
    }
  },

  /* Counts a failed attempt. A refusal at the pending limit is no
     connection error: it is counted, but does not show the mask. */
  noteFailure: function (req, response) {
    var me = this, busy = response.status === me.pendingLimitStatus;
    req.attempts++;
    req.lastFail = { status: response.status || 0, statusText: response.statusText || '', timedout: !!response.timedout };
    me.counters.f++;
    me.counters.r++;
    me.log('request failed', req.seq, req.evt, req.lastFail, 'attempt', req.attempts);
    if (busy) return;
    me.failStreak++;
    if (me.errShow && me.failStreak >= me.errAfterRetry) me.showError(me.failStreak > me.errAfterRetry);
  },

  retryDelay: function (req) {
    return this.retryDelays[Math.min(req.attempts - 1, this.retryDelays.length - 1)];
  },

  retry: function (req, response) {
    var me = this;
    me.noteFailure(req, response);
    req.state = 'retry';
    req.timer = setTimeout(function () {
      req.timer = null;
      if (me.closed) return;
      if (me.inFlight < me.maxInFlight) me.transmit(req); else me.waiting.unshift(req);
    }, me.retryDelay(req));
  },

  /* Records the outcome and evaluates, in number order, every answer that is
     due. Requests outside the sequence are evaluated at once. */
  complete: function (req, result) {
    var me = this, r;
    req.state = 'done';
    req.result = result;
    if (req.seq === undefined) { me.evaluate(req); return; }
    while (!me.closed && (r = me.pending[me.nextEval]) && r.state === 'done') {
      delete me.pending[me.nextEval];
      me.nextEval++;
      me.evaluate(r);
    }
  },

  evaluate: function (req) {
    var res = req.result, frm = norvaFormOf(req.obj), fn;
    this.setMask(req, false);
    if (res.lost) return;
    if (res.ok) {
      fn = (frm && typeof frm.ajxS === 'function') ? frm.ajxS : AjaxSuccess;
      fn(res.text, req);
    } else {
      fn = (frm && typeof frm.ajxF === 'function') ? frm.ajxF : AjaxFailure;
      fn(res.response, req);
    }
    if (req.obj && req.obj.norvaEvents) norvaFireEvent(req.obj, 'afterajax', [req.obj, req.evt]);
  },

  /* The screen mask of the component that sent the request (norvaMask) and
     the form mask of window events listed in norvaFMask. */
  setMask: function (req, on) {
    var o = req.obj;
    if (!o || !o.isComponent) return;
    if (o.norvaMask && o.norvaMask.ldMask && typeof o.showMask === 'function') {
      if (on) o.showMask(); else if (!o.norvaMask.maskWaitData) o.hideMask();
    }
    if (o.norvaFMask && o.norvaFMask[req.evt] && o.rendered && !o.destroyed) {
      if (on) o.mask(); else o.unmask();
    }
  },

  errorMask: null,

  showError: function (retrying) {
    var me = this, m = me.errorMask;
    if (!document.body) return;
    if (!m) {
      m = me.errorMask = document.createElement('div');
      m.className = 'x-norva-conn-mask';
      m.innerHTML = '<div class="x-norva-conn-msg"></div>';
      document.body.appendChild(m);
    }
    var msg = m.firstChild;
    msg.style.color = me.errTextColor;
    msg.textContent = retrying && me.errRetryText ? me.errRetryText : me.errText;
    m.style.display = 'block';
  },

  hideError: function () {
    if (this.errorMask) this.errorMask.style.display = 'none';
  },

  showUnavailable: function () {
    this.hideError();
    if (window._ajxflerr) norvaShowError(_ajxflerr);
  },

  /* Stops the transport: nothing is sent or evaluated any more. */
  stop: function () {
    var me = this, k;
    me.closed = true;
    for (k in me.pending) me.cancel(me.pending[k]);
    Ext.Array.forEach(me.sent.slice(), function (r) { me.cancel(r); });
    me.waiting = [];
    me.hideError();
  }
});
window.norvaSyncObj = norvaSyncObj;

function norvaSendWaiting() { norvaSyncObj.sendWaiting(); }

/* Shows an error text to the user (message box when Ext is ready). */
function norvaShowError(text) {
  if (window._ajxerr) return;
  window._ajxerr = true;
  var done = function () { window._ajxerr = false; };
  if (Ext.Msg && Ext.isReady) {
    Ext.Msg.show({ title: 'Error', msg: String(text), icon: Ext.Msg.ERROR, buttons: Ext.Msg.OK, fn: done });
  } else {
    window.alert(String(text));
    done();
  }
}

/* The form object (registered by _cdo_) that a client object belongs to. */
function norvaFormOf(obj) {
  var n = obj && obj.norvaForm;
  return n && window[n] && window[n].isNorvaForm ? window[n] : null;
}

/* Evaluates an event answer: script statements, or "@@@" data for the store
   that asked. Called through the form's ajxS field. */
function AjaxSuccess(text, req) {
  var obj = req && req.obj, data;
  text = norvaSyncObj.unwrap(text || '');
  if (text.substring(0, 3) === '@@@' || (obj && obj.isStore && req.evt === 'data')) {
    if (obj && obj.isStore) {
      data = Ext.data.reader.Json.prototype.readAnswerText(text);
      obj.loadRawData(data);
      if (obj.norvaOwner && obj.norvaOwner.norvaMask && obj.norvaOwner.norvaMask.maskWaitData) obj.norvaOwner.hideMask();
    }
    return;
  }
  if (!/\S/.test(text)) return;
  try {
    (0, eval)(text);
  } catch (e) {
    if (window.console) console.error('Error in server answer: ' + e.message);
    if (window._showAjaxErr) norvaShowError(e.message);
  }
}

/* Reports a failed event request. Called through the form's ajxF field. */
function AjaxFailure(response, req) {
  var r = response || {}, msg;
  if (r.timedout) msg = 'Request timed out.';
  else msg = 'Request failed: ' + (r.status || 0) + ' ' + (r.statusText || '');
  norvaSyncObj.log(msg, req && req.evt);
  if (window._showAjaxErr) norvaShowError(msg + (r.responseText ? '<br>' + Ext.String.htmlEncode(r.responseText) : ''));
}

function norvaEnc(v) { return encodeURIComponent(_xv_(v)); }

/* Event request for object's event with the URL parameter text params;
   synchronous when the last argument is false. */
Ext.xR = function (params, object, event, async) {
  return Ext.xReq(Ext.appUri, params, object, event, async, true);
};

/* The same request sent to url, naming method. */
Ext.xReq = function (url, params, object, method, async, isEvent) {
  var nm = object && object.nm !== undefined ? object.nm : (typeof object === 'string' ? object : '');
  var p = String(params === undefined || params === null ? '' : params);
  var notSeq = /(^|&)notSeq=1(&|$)/.test(p);
  if (object && object.norvaEvents && norvaFireEvent(object, 'beforeajax', [object, method]) === false) return;
  norvaSyncObj.request({
    url: url || Ext.appUri,
    base: (isEvent ? 'IsEvent=1&' : '') + 'Obj=' + encodeURIComponent(nm) + '&Evt=' + encodeURIComponent(method),
    params: p,
    obj: object,
    evt: method,
    sync: async === false || norvaVars._norvaAsync === false,
    notSeq: notSeq
  });
};

/* Event request for object named event, with the fields of the object
   literal as parameters (idle:1 marks an idle tick, notSeq:1 a request
   outside the sequence). extra: further parameter text; withValues: post the
   field values of the object's form as well. */
function ajaxRequest(object, event, fields, extra, withValues) {
  var parts = [], k, p, frm;
  if (fields) {
    for (k in fields) {
      if (Object.prototype.hasOwnProperty.call(fields, k)) parts.push(encodeURIComponent(k) + '=' + norvaEnc(fields[k]));
    }
  }
  p = parts.join('&');
  if (typeof extra === 'string' && extra) p += (p && extra.charAt(0) !== '&' ? '&' : '') + extra;
  if (withValues === true) {
    frm = norvaFormOf(object);
    if (frm && frm._panel_) p += _gv_(frm._panel_);
  }
  Ext.xR(p, object, event);
}

/* Event request without parameters. */
function ajaxRequestNoParams(object, event) { Ext.xR('', object, event); }

/* Stops everything that could still talk to the server: timers and the
   transport (used before the page is replaced). */
function _clat_() {
  var t = norvaVars._timers, k;
  for (k in t) {
    if (t[k]) {
      try { if (t[k].norvaStop) t[k].norvaStop(); else if (t[k].stopAll) t[k].stopAll(); } catch (e) { /* destroyed */ }
    }
  }
  norvaVars._timers = {};
  norvaSyncObj.stop();
}

/* The hidden frame named "FRM_" + session identifier: target of pages that
   post parameters into this window's session. Nothing posts into it before
   the user acts, and a new frame costs milliseconds (its empty document is
   built at once), so while the page starts it waits for the first frame. */
function _ifrm_(name) {
  norvaAfterStart(function () {
    var f;
    if (document.getElementById(name)) return;
    f = document.createElement('iframe');
    f.id = f.name = name;
    f.className = 'x-hidden';
    f.style.display = 'none';
    document.body.appendChild(f);
  });
}

/* Page unload: report "bclose" for the main form, outside the sequence, with
   a beacon (a normal request would be cancelled with the page). */
function _cunld_() {
  var f = norvaVars._mFrm_, body;
  if (norvaSyncObj.closed || !f || !f.nm) return;
  body = (window._S_ID || '') + '&IsEvent=1&Obj=' + encodeURIComponent(f.nm) + '&Evt=bclose&Ajax=1';
  norvaSyncObj.closed = true;
  try {
    if (navigator.sendBeacon && navigator.sendBeacon(Ext.appUri,
        new Blob([body], { type: 'application/x-www-form-urlencoded' }))) return;
  } catch (e) { /* fall back below */ }
  try {
    var x = new XMLHttpRequest();
    x.open('POST', Ext.appUri, false);
    x.setRequestHeader('Content-Type', 'application/x-www-form-urlencoded');
    x.setRequestHeader('X-Requested-With', 'XMLHttpRequest');
    x.send(body);
  } catch (e2) { /* the page is going away */ }
}
